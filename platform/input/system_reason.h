#pragma once

#include <string>

#include "platform/common/system_reason.h"

namespace turnova::input {

// A system error (an errno value) met opening an input device or the folder that holds them, in
// the words of the notice the user reads. Any thread.
inline std::string systemReason(int error) { return platform::systemReason(error, platform::Doing::OpeningDevice); }

}  // namespace turnova::input
