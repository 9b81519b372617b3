#pragma once

#include <cstdint>

namespace turnova::input {

// The buttons held, one bit each: 0 left, 1 right, 2 middle, 3 side (back).
using ButtonMask = std::uint8_t;

// `mask` with button `bit` (0..3) down or up.
constexpr ButtonMask withButton(ButtonMask mask, int bit, bool down) {
    const auto one = static_cast<ButtonMask>(1u << bit);
    return static_cast<ButtonMask>(down ? mask | one : mask & ~one);
}

}  // namespace turnova::input
