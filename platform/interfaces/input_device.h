#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace turnova::input {

// Motion since the previous read, in the device's own units, unaccelerated; x positive to the right.
struct MouseState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::uint8_t buttons[4] = {0, 0, 0, 0};  // not 0 = down
};

constexpr int kKeyEscape = 1;
// What a down button or key reads as, in MouseState::buttons and KeyState::keys.
constexpr std::uint8_t kDown = 0x80;

// Indexed by key code; not 0 = down. Only the Escape byte is ever set.
struct KeyState {
    std::uint8_t keys[256] = {};
};

// Both devices: event thread only; acquire and read neither block nor make a system call.
class MouseDevice {
public:
    virtual ~MouseDevice() = default;
    virtual void acquire() = 0;
    // Motion summed since the previous read (or since acquisition); a vanished device reads as still.
    virtual void readState(MouseState& state) = 0;
};

class KeyboardDevice {
public:
    virtual ~KeyboardDevice() = default;
    virtual void acquire() = 0;
    // The state of the Escape key now; a vanished device reads as no key down.
    virtual void readState(KeyState& state) = 0;
};

class InputSystem {
public:
    virtual ~InputSystem() = default;
    virtual std::unique_ptr<MouseDevice> createMouse() = 0;
    virtual std::unique_ptr<KeyboardDevice> createKeyboard() = 0;
    // One word naming the back end in use, for diagnostics ("xinput2", "libinput", "window").
    virtual std::string backendName() const = 0;
    // Empty when input works in the background; otherwise why not and how to get it.
    virtual std::string fallbackNotice() const = 0;
};

}  // namespace turnova::input
