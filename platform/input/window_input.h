#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

namespace turnova::input {

// What the program's own window saw of the mouse and the Escape key: the last-resort source
// when no background source works. The window feeds it; the window back end reads it.
// Event thread only (the window and the control loop share that thread).
class WindowInput {
public:
    // Horizontal pointer motion seen by the window, in pixels, positive to the right.
    void addMotion(std::int32_t dx, std::int32_t dy) {
        x_ = saturated(std::int64_t{x_} + dx);
        y_ = saturated(std::int64_t{y_} + dy);
    }
    void setEscape(bool down) { escape_ = down; }
    // Losing the focus drops Escape: the window will not see it come up.
    void setFocused(bool focused) { if (!focused) escape_ = false; }

    std::int32_t takeX() { auto v = x_; x_ = 0; return v; }
    std::int32_t takeY() { auto v = y_; y_ = 0; return v; }
    bool escape() const { return escape_; }

private:
    // Motion nobody reads for a long time stops at the range's end instead of wrapping round.
    static std::int32_t saturated(std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    }

    std::int32_t x_ = 0;  // pixels
    std::int32_t y_ = 0;  // pixels
    bool escape_ = false;
};

}  // namespace turnova::input
