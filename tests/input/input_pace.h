#pragma once

#include <chrono>

#include "tests/support/wait_until.h"

namespace turnova::test {

// How long the input tests wait for what a gathering thread passes on, and how often they look:
// it passes an event on within microseconds, so the deadline is only there for a fault.
constexpr std::chrono::milliseconds kPassedOnWithin{5000};
constexpr std::chrono::milliseconds kLookEvery{1};

}  // namespace turnova::test
