#pragma once

#include <memory>

#include "platform/interfaces/input_device.h"
#include "platform/input/window_input.h"

namespace turnova::input {

// The mouse and keyboard that read what the program's own window saw, so that they act only while
// it has the focus. Event thread only, like WindowInput itself. A null WindowInput reads as still,
// with no key down.
class WindowMouse final : public MouseDevice {
public:
    explicit WindowMouse(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override;
    void readState(MouseState& state) override;

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

class WindowKeyboard final : public KeyboardDevice {
public:
    explicit WindowKeyboard(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override { acquired_ = input_ != nullptr; }
    void readState(KeyState& state) override;

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

// Escape from either of two keyboards: a background source and the window, which sees Escape
// while it has the focus whatever the background source does. Event thread only.
class EitherKeyboard final : public KeyboardDevice {
public:
    EitherKeyboard(std::unique_ptr<KeyboardDevice> first, std::unique_ptr<KeyboardDevice> second)
        : first_(std::move(first)), second_(std::move(second)) {}
    void acquire() override {
        first_->acquire();
        second_->acquire();
    }
    void readState(KeyState& state) override;

private:
    std::unique_ptr<KeyboardDevice> first_;
    std::unique_ptr<KeyboardDevice> second_;
    KeyState other_;
};

}  // namespace turnova::input
