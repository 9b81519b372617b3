#pragma once

#include <memory>
#include <string>

#include "platform/interfaces/input_device.h"
#include "platform/input/window_input.h"

namespace turnova::input {

// The last resort: the devices read what the program's own window saw, so motion and Escape act
// only while it has the focus. Event thread only, like WindowInput itself. A null WindowInput
// reads as still, with no key down.
class WindowInputSystem final : public InputSystem {
public:
    // notice: what the user is told (see inputNotice).
    WindowInputSystem(std::shared_ptr<WindowInput> windowInput, std::string notice);

    std::unique_ptr<MouseDevice> createMouse() override;
    std::unique_ptr<KeyboardDevice> createKeyboard() override;
    std::string backendName() const override { return "window"; }
    std::string fallbackNotice() const override { return notice_; }

private:
    std::shared_ptr<WindowInput> windowInput_;
    std::string notice_;
};

}  // namespace turnova::input
