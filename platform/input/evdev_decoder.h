#pragma once

#include <cstdint>
#include <optional>

namespace turnova::input {

// Turns one event device's stream into what the program keeps: relative motion, four buttons and
// Escape. Pure: no device, no system call, so that event sequences can be tested as tables.
// Any other key code is dropped as it arrives and leaves no trace.
class EvdevDecoder {
public:
    // What one frame (the events up to a SYN_REPORT) changed.
    struct Report {
        std::int32_t dx = 0;  // device units, right positive
        std::int32_t dy = 0;  // device units, down positive
        std::int32_t dz = 0;  // wheel notches, away from the user positive
        std::uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle, 3 side
        bool escapeDown = false;
        bool escapePressed = false;  // Escape went down within this frame

        bool operator==(const Report&) const = default;
    };

    // Feeds one event (struct input_event's type, code and value). Returns the frame's report at
    // each SYN_REPORT. After SYN_DROPPED the unfinished frame is discarded and relative motion is
    // ignored up to the SYN_REPORT that ends the resynchronisation (key events in between, as
    // libevdev's sync events give them, set the state).
    std::optional<Report> feed(std::uint16_t type, std::uint16_t code, std::int32_t value);

    // The state as of the last complete frame.
    std::uint8_t buttons() const { return buttons_; }
    bool escapeDown() const { return escapeDown_; }

private:
    std::int64_t dx_ = 0;
    std::int64_t dy_ = 0;
    std::int64_t dz_ = 0;
    std::uint8_t buttons_ = 0;
    std::uint8_t pendingButtons_ = 0;
    bool escapeDown_ = false;
    bool pendingEscape_ = false;
    bool escapePressed_ = false;
    bool resyncing_ = false;
};

}  // namespace turnova::input
