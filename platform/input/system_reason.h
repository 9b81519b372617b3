#pragma once

#include <string>

namespace turnova::input {

// A system error (an errno value) in the words of the notice the user reads, which is Italian
// while the system's own text follows the locale: ours for the errors met opening devices and
// folders, the system's in brackets for the rest. Any thread.
std::string systemReason(int error);

}  // namespace turnova::input
