#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "platform/interfaces/input_device.h"
#include "platform/input/window_input.h"

namespace turnova::input {

// What the session offers for reading input in the background.
struct InputEnvironment {
    std::string display;             // X display name; empty: none
    bool wayland = false;            // a Wayland session: its X server sees no motion outside X clients
    // Where libinput finds the devices: udev's seat where udev runs (empty: it does not), else the
    // event nodes in eventDirectory.
    std::string udevSeat;
    std::string eventDirectory = "/dev/input";

    // From DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE, and whether udev's daemon runs.
    static InputEnvironment fromProcess();
};

// Opens the first back end that delivers input in the background in this session: XInput2 raw
// events when an X display offers XInput 2.1 (not in a Wayland session), else libinput's devices
// when any can be read, else the program's own window. Says on log, in one line, which one it uses; when
// it falls back to the window it writes the notice (why, and how to get background input) after
// it. Never fails. Event thread only.
std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput,
                                             const InputEnvironment& environment, std::ostream& log);

// The same, for this process's environment, logging to standard error.
std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput);

}  // namespace turnova::input
