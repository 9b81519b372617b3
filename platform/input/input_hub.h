#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/input/packed_motion.h"

namespace turnova::input {

// Reader-facing state sits on cache lines of its own, away from the gathering side's lock.
constexpr std::size_t kCacheLineBytes = 64;

// Where a gathering thread leaves what it saw and where the devices read it. Each device has a
// channel of its own, so that "motion since the previous read" holds per device; the state of
// the buttons and of Escape is shared. Nothing but motion, four buttons and Escape is held.
class alignas(kCacheLineBytes) InputHub {
public:
    // Bits of buttons(): 0 left, 1 right, 2 middle, 3 side (back).
    static constexpr int kButtonCount = 4;

    class alignas(kCacheLineBytes) Channel {
    public:
        // Reader thread; wait-free: one atomic exchange.
        Motion takeMotion() { return motion_.take(); }
        // Reader thread; wait-free: one atomic exchange. True once after a press of Escape made
        // at most kTapWindow before `now`, so that a press and release falling between two reads
        // is not lost, while a press made long before (when nothing read, no deck playing) is.
        bool takeEscapePress(std::chrono::steady_clock::time_point now) {
            const std::int64_t at = escapePressedAt_.exchange(kNoPress, std::memory_order_acquire);
            return at != kNoPress && now.time_since_epoch().count() - at <= kTapWindow.count();
        }

    private:
        friend class InputHub;
        static constexpr std::int64_t kNoPress = INT64_MIN;
        PackedMotion motion_;
        std::atomic<std::int64_t> escapePressedAt_{kNoPress};  // steady clock ticks
    };

    // How long a quick tap of Escape stays to be read.
    static constexpr std::chrono::steady_clock::duration kTapWindow = std::chrono::milliseconds(200);

    // Any thread; takes the channel list's lock, which only the gathering thread otherwise takes.
    std::shared_ptr<Channel> openChannel();
    void closeChannel(const std::shared_ptr<Channel>& channel);

    // Gathering thread only.
    void addMotion(std::int64_t dx, std::int64_t dy, std::int64_t dz);
    void setButtons(std::uint8_t mask);
    // pressed: Escape went down at least once since the previous call, at `when`.
    void setEscape(bool down, bool pressed,
                   std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());
    // The source is gone: no button and no key is down from now on.
    void markVanished();

    // Any thread; wait-free.
    std::uint8_t buttons() const { return buttons_.load(std::memory_order_acquire); }
    bool escapeDown() const { return escapeDown_.load(std::memory_order_acquire); }

private:
    std::mutex channelsLock_;
    std::vector<std::shared_ptr<Channel>> channels_;
    alignas(kCacheLineBytes) std::atomic<std::uint8_t> buttons_{0};
    std::atomic<bool> escapeDown_{false};
};

}  // namespace turnova::input
