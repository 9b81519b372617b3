/*
 * Spreads what the gathering side reports over the open channels and keeps the held state in
 * atomics. The lock guards the channel list; the values inside are atomics that readers take
 * without it.
 */
#include "platform/input/input_hub.h"

#include <algorithm>

namespace turnova::input {

std::shared_ptr<InputHub::Channel> InputHub::openChannel() {
    auto channel = std::make_shared<Channel>();
    std::lock_guard lock(channelsLock_);
    channels_.push_back(channel);
    return channel;
}

void InputHub::closeChannel(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(channelsLock_);
    std::erase(channels_, channel);
}

void InputHub::addMotion(std::int64_t dx, std::int64_t dy, std::int64_t dz) {
    // A frame with only key changes skips the lock.
    if (dx == 0 && dy == 0 && dz == 0) return;
    std::lock_guard lock(channelsLock_);
    for (auto& channel : channels_) channel->motion_.add(dx, dy, dz);
}

void InputHub::setButtons(std::uint8_t mask) {
    // Drops bits above the four buttons: 0x13 is stored as 0x03.
    buttons_.store(mask & ((1u << kButtonCount) - 1), std::memory_order_release);
}

void InputHub::setEscape(bool down, bool pressed, std::chrono::steady_clock::time_point when) {
    if (pressed) {
        std::lock_guard lock(channelsLock_);
        for (auto& channel : channels_)
            channel->escapePressedAt_.store(when.time_since_epoch().count(), std::memory_order_release);
    }
    escapeDown_.store(down, std::memory_order_release);
}

void InputHub::markVanished() {
    buttons_.store(0, std::memory_order_release);
    escapeDown_.store(false, std::memory_order_release);
    std::lock_guard lock(channelsLock_);
    // An unread tap is forgotten too, or Escape could still read as down once.
    for (auto& channel : channels_) channel->escapePressedAt_.store(Channel::kNoPress, std::memory_order_release);
}

}  // namespace turnova::input
