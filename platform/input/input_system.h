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
    // The D-Bus bus a Wayland session's desktop portal is asked on for Escape: its address, or
    // empty for the process's own session bus.
    std::string portalBus;
    // The desktop entry's id the portal knows the program by.
    std::string appId;
    // Whether the package's udev rule for pointing devices is installed.
    bool pointerRule = false;

    // From DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE, whether udev's daemon runs and whether
    // udev has the pointer rule.
    static InputEnvironment fromProcess();
};

// Opens what delivers input in the background in this session. Outside Wayland: XInput2 raw
// events when an X display offers XInput 2.1, else libinput's devices when any can be read, else
// the program's own window. On Wayland, motion and Escape each from their first source (see
// WaylandInputSystem); no keyboard is opened where the desktop portal serves Escape. Says on log
// what it uses, a line for each, and after them the notice where something acts only in the
// window. Never fails. Event thread, with a Qt application (the portal answers on its event loop).
std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput,
                                             const InputEnvironment& environment, std::ostream& log);

// The same, for this process's environment, logging to standard error.
std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput);

}  // namespace turnova::input
