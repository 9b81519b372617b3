#pragma once

#include <chrono>
#include <functional>

namespace turnova::test {

// Asks `condition` every `every` until it holds or `deadline` has passed; whether it held. The
// thread that calls it, which is the one `condition` runs on.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
               std::chrono::milliseconds every = std::chrono::milliseconds(20));

}  // namespace turnova::test
