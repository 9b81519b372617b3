#pragma once

#include <string>
#include <string_view>

namespace turnova::platform {

// A path as /proc/self/mounts and /proc/self/mountinfo write it, back to its bytes: the kernel
// writes a blank, a tab, a newline and a backslash as a backslash and three octal digits
// ("\040" for a blank). Anything else, a backslash included, is kept as it stands. Any thread.
std::string unescapeMountPath(std::string_view written);

}  // namespace turnova::platform
