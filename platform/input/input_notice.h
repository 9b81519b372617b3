#pragma once

#include <string>

namespace turnova::input {

// What a session has of background input, and what the notice about it is made from.
struct InputFindings {
    enum class Motion { Devices, Window };
    enum class Escape { Portal, Keyboards, Window };
    Motion motion = Motion::Window;
    Escape escape = Escape::Window;
    // Why the window's, in the notice's language (Italian), a system's own text only in brackets.
    std::string motionWhy;
    std::string escapeWhy;
    bool wayland = false;
    std::string eventDirectory = "/dev/input";
    bool deviceFolder = true;  // eventDirectory exists
    bool udev = true;          // udev's daemon runs
    bool pointerRule = false;  // the package's udev rule for pointing devices is installed
};

// The one notice: what the session has, and for what it lacks the remedy that fits, the input
// group last with its risk. Empty where motion and Escape both act in the background. Any thread.
std::string inputNotice(const InputFindings& findings);

}  // namespace turnova::input
