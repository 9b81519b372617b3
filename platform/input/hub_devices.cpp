/*
 * Turns what an InputHub holds into mouse and keyboard states, each device through a channel it
 * opens on construction and closes on destruction.
 */
#include "platform/input/hub_devices.h"

#include <cstring>

namespace turnova::input {

HubMouse::HubMouse(std::shared_ptr<InputHub> hub) : hub_(std::move(hub)), channel_(hub_->openChannel()) {}

HubMouse::~HubMouse() { hub_->closeChannel(channel_); }

void HubMouse::acquire() {
    if (acquired_) return;
    // The result is dropped, so that motion from before acquisition does not appear as a jump in
    // the first read.
    channel_->takeMotion();
    acquired_ = true;
}

void HubMouse::readState(MouseState& state) {
    state = MouseState{};
    if (!acquired_) return;
    const Motion m = channel_->takeMotion();
    state.x = m.x;
    state.y = m.y;
    state.z = m.z;
    const std::uint8_t buttons = hub_->buttons();
    // Bit i of the mask becomes buttons[i]: a mask of 5 sets entries 0 and 2.
    for (int i = 0; i < InputHub::kButtonCount; ++i)
        state.buttons[i] = static_cast<std::uint8_t>((buttons >> i) & 1 ? kDown : 0);
}

HubKeyboard::HubKeyboard(std::shared_ptr<InputHub> hub) : hub_(std::move(hub)), channel_(hub_->openChannel()) {}

HubKeyboard::~HubKeyboard() { hub_->closeChannel(channel_); }

void HubKeyboard::acquire() {
    if (acquired_) return;
    // Uses up an earlier press, which the first read would otherwise report.
    channel_->takeEscapePress(std::chrono::steady_clock::now());
    acquired_ = true;
}

void HubKeyboard::readState(KeyState& state) {
    std::memset(state.keys, 0, sizeof state.keys);
    if (!acquired_) return;
    const bool pressed = channel_->takeEscapePress(std::chrono::steady_clock::now());
    if (pressed || hub_->escapeDown()) state.keys[kKeyEscape] = kDown;
}

}  // namespace turnova::input
