#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace turnova::input {

// Motion in the device's own units; x positive to the right, z in wheel notches away from the user.
struct Motion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

// Motion summed into one 64-bit word, so that a reader takes all three axes with a single
// atomic exchange. Each field saturates instead of wrapping when nobody reads for a long time.
class PackedMotion {
public:
    static constexpr int kXBits = 26;
    static constexpr int kYBits = 26;
    static constexpr int kZBits = 12;

    static constexpr std::int64_t maxOf(int bits) { return (std::int64_t{1} << (bits - 1)) - 1; }
    static constexpr std::int64_t minOf(int bits) { return -(std::int64_t{1} << (bits - 1)); }

    static std::uint64_t pack(std::int64_t x, std::int64_t y, std::int64_t z) {
        return field(x, kXBits) | (field(y, kYBits) << kXBits) | (field(z, kZBits) << (kXBits + kYBits));
    }

    static Motion unpack(std::uint64_t word) {
        return Motion{signExtend(word, kXBits), signExtend(word >> kXBits, kYBits),
                      signExtend(word >> (kXBits + kYBits), kZBits)};
    }

    // Gathering thread (any one writer or several); lock-free, saturating.
    void add(std::int64_t dx, std::int64_t dy, std::int64_t dz) {
        if (dx == 0 && dy == 0 && dz == 0) return;
        std::uint64_t old = word_.load(std::memory_order_relaxed);
        std::uint64_t sum;
        do {
            const Motion m = unpack(old);
            sum = pack(m.x + dx, m.y + dy, m.z + dz);
        } while (!word_.compare_exchange_weak(old, sum, std::memory_order_release, std::memory_order_relaxed));
    }

    // Reader thread; wait-free: one atomic exchange.
    Motion take() { return unpack(word_.exchange(0, std::memory_order_acquire)); }

private:
    static std::uint64_t field(std::int64_t v, int bits) {
        v = std::clamp(v, minOf(bits), maxOf(bits));
        return static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << bits) - 1);
    }
    static std::int32_t signExtend(std::uint64_t v, int bits) {
        const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
        const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
        v &= mask;
        return static_cast<std::int32_t>(static_cast<std::int64_t>(v ^ sign) - static_cast<std::int64_t>(sign));
    }

    std::atomic<std::uint64_t> word_{0};
};

}  // namespace turnova::input
