/*
 * Gathers kernel input events into frames and gives one report per SYN_REPORT. Motion is summed
 * and key changes go to pending copies, so buttons() and escapeDown() do not move until the frame
 * closes. SYN_DROPPED puts the pending copies back to the last closed frame and mutes motion until
 * the next SYN_REPORT, which still yields a report.
 */
#include "platform/input/evdev_decoder.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <limits>

#include "platform/input/button_mask.h"

namespace turnova::input {

namespace {

int buttonBit(std::uint16_t code) {
    switch (code) {
    case BTN_LEFT: return 0;
    case BTN_RIGHT: return 1;
    case BTN_MIDDLE: return 2;
    case BTN_SIDE: return 3;
    default: return -1;
    }
}

// Saturates instead of wrapping: a sum of 3000000000 comes out as 2147483647.
std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<EvdevDecoder::Report> EvdevDecoder::feed(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    switch (type) {
    case EV_REL:
        if (resyncing_) break;
        if (code == REL_X) dx_ += value;
        else if (code == REL_Y) dy_ += value;
        else if (code == REL_WHEEL) dz_ += value;
        break;
    case EV_KEY: {
        const bool down = value != 0;  // 2 is autorepeat: still down
        if (code == KEY_ESC) {
            pendingEscape_ = down;
            // Set by a fresh press alone, not by autorepeat, and left set by a release, so a tap
            // within one frame is still reported.
            if (value == 1) escapePressed_ = true;
        } else if (const int bit = buttonBit(code); bit >= 0) {
            pendingButtons_ = withButton(pendingButtons_, bit, down);
        }
        break;
    }
    case EV_SYN:
        if (code == SYN_DROPPED) {
            dx_ = dy_ = dz_ = 0;
            pendingButtons_ = buttons_;
            pendingEscape_ = escapeDown_;
            escapePressed_ = false;
            resyncing_ = true;
        } else if (code == SYN_REPORT) {
            buttons_ = pendingButtons_;
            escapeDown_ = pendingEscape_;
            Report report{clamp32(dx_), clamp32(dy_), clamp32(dz_), buttons_, escapeDown_, escapePressed_};
            dx_ = dy_ = dz_ = 0;
            escapePressed_ = false;
            resyncing_ = false;
            return report;
        }
        break;
    default: break;
    }
    return std::nullopt;
}

}  // namespace turnova::input
