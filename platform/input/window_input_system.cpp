#include "platform/input/window_input_system.h"

#include <cstring>

namespace turnova::input {

namespace {

constexpr std::uint8_t kDown = 0x80;

class WindowMouse final : public MouseDevice {
public:
    explicit WindowMouse(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override {
        if (acquired_ || !input_) return;
        input_->takeX();
        input_->takeY();
        acquired_ = true;
    }
    void readState(MouseState& state) override {
        state = MouseState{};
        if (!acquired_) return;
        state.x = input_->takeX();
        state.y = input_->takeY();
    }

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

class WindowKeyboard final : public KeyboardDevice {
public:
    explicit WindowKeyboard(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override { acquired_ = input_ != nullptr; }
    void readState(KeyState& state) override {
        std::memset(state.keys, 0, sizeof state.keys);
        if (acquired_ && input_->escape()) state.keys[kKeyEscape] = kDown;
    }

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

}  // namespace

WindowInputSystem::WindowInputSystem(std::shared_ptr<WindowInput> windowInput, const std::string& reasons)
    : windowInput_(std::move(windowInput)) {
    notice_ = "Background input is unavailable, so mouse motion and the Escape key act only while this "
              "program's window has the focus. Why: " + reasons +
              ". To have them work in the background, either let your user read the input devices "
              "(join the 'input' group with `sudo usermod -aG input $USER`, then log out and in again; "
              "or add a udev rule that gives your user read access to the mouse and keyboard event "
              "devices; note that either lets your programs read all keyboard input), or run the "
              "program in an X11 session.";
}

std::unique_ptr<MouseDevice> WindowInputSystem::createMouse() { return std::make_unique<WindowMouse>(windowInput_); }

std::unique_ptr<KeyboardDevice> WindowInputSystem::createKeyboard() {
    return std::make_unique<WindowKeyboard>(windowInput_);
}

}  // namespace turnova::input
