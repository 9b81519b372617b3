#pragma once

#include <memory>
#include <string>

#include "platform/input/input_hub.h"
#include "platform/input/libinput_gatherer.h"
#include "platform/input/portal_shortcut.h"
#include "platform/input/window_input.h"
#include "platform/interfaces/input_device.h"

namespace turnova::input {

// A Wayland session's input, each from the first source it has: motion from the pointing devices
// through libinput, else the window; Escape from the desktop portal's global shortcut, else the
// keyboards through libinput, else the window (which also sees it while it has the focus, whatever
// the source). Event thread only. Devices may outlive it; they then read as still, with no key down.
class WaylandInputSystem final : public InputSystem {
public:
    struct Sources {
        std::shared_ptr<InputHub> devicesHub;        // written by gatherer
        std::unique_ptr<LibinputGatherer> gatherer;  // null: none
        bool motionFromDevices = false;
        bool escapeFromDevices = false;
        std::shared_ptr<InputHub> portalHub;  // written by portal
        std::unique_ptr<PortalShortcut> portal;  // null: none
    };

    WaylandInputSystem(Sources sources, std::shared_ptr<WindowInput> windowInput, std::string notice);
    ~WaylandInputSystem() override;

    std::unique_ptr<MouseDevice> createMouse() override;
    std::unique_ptr<KeyboardDevice> createKeyboard() override;
    std::string backendName() const override { return sources_.motionFromDevices ? "libinput" : "window"; }
    std::string fallbackNotice() const override { return notice_; }

private:
    Sources sources_;
    std::shared_ptr<WindowInput> windowInput_;
    std::string notice_;
};

}  // namespace turnova::input
