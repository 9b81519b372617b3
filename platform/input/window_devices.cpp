#include "platform/input/window_devices.h"

#include <cstring>

namespace turnova::input {

void WindowMouse::acquire() {
    if (acquired_ || !input_) return;
    input_->takeX();
    input_->takeY();
    acquired_ = true;
}

void WindowMouse::readState(MouseState& state) {
    state = MouseState{};
    if (!acquired_) return;
    state.x = input_->takeX();
    state.y = input_->takeY();
}

void WindowKeyboard::readState(KeyState& state) {
    std::memset(state.keys, 0, sizeof state.keys);
    if (acquired_ && input_->escape()) state.keys[kKeyEscape] = kDown;
}

void EitherKeyboard::readState(KeyState& state) {
    first_->readState(state);
    // Both are read at every read, so that a tap either saw is taken now and not later.
    second_->readState(other_);
    if (other_.keys[kKeyEscape] != 0) state.keys[kKeyEscape] = other_.keys[kKeyEscape];
}

}  // namespace turnova::input
