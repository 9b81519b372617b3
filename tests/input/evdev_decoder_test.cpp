/*
 * Feeds hand-written sequences of kernel input events to the decoder and compares the reports that
 * come out. The decoder gathers events until a SYN_REPORT closes the frame and only then yields a
 * report, so each case pairs a list of events with the exact list of reports. Each case starts
 * with a new decoder, and inside a case its key and button state carries over from frame to frame.
 */
#include "platform/input/evdev_decoder.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <ostream>
#include <vector>

namespace turnova::input {

// Stands outside the unnamed namespace, in the namespace of EvdevDecoder, where GoogleTest finds
// it by argument-dependent lookup. The buttons go through int so that they print as a number.
void PrintTo(const EvdevDecoder::Report& r, std::ostream* os) {
    *os << "{dx " << r.dx << ", dy " << r.dy << ", dz " << r.dz << ", buttons " << int(r.buttons) << ", esc "
        << r.escapeDown << ", pressed " << r.escapePressed << "}";
}

namespace {

struct Event {
    std::uint16_t type, code;
    std::int32_t value;
};

constexpr Event syn{EV_SYN, SYN_REPORT, 0};
// The kernel sends this when its queue overflowed and events were lost. What was gathered before
// it is void, and so is motion up to the next SYN_REPORT; key events in that stretch still count,
// as they restore the state.
constexpr Event dropped{EV_SYN, SYN_DROPPED, 0};
constexpr Event relX(int v) { return {EV_REL, REL_X, v}; }
constexpr Event relY(int v) { return {EV_REL, REL_Y, v}; }
constexpr Event wheel(int v) { return {EV_REL, REL_WHEEL, v}; }
// The value is 1 for a press, 0 for a release and 2 for the repeat of a held key.
constexpr Event key(std::uint16_t code, int v) { return {EV_KEY, code, v}; }

using Report = EvdevDecoder::Report;

// Fields left out of an expected report are zero or false, so {5} means a motion of 5 in x and
// nothing else.
struct DecoderCase {
    const char* name;
    std::vector<Event> events;
    std::vector<Report> reports;
};

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class EvdevDecoding : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(EvdevDecoding, ReportsEachFrame) {
    EvdevDecoder decoder;
    std::vector<Report> reports;
    // Events that do not end a frame return nothing, so an unfinished frame at the end leaves no
    // report.
    for (const Event& e : GetParam().events)
        if (auto r = decoder.feed(e.type, e.code, e.value)) reports.push_back(*r);
    EXPECT_EQ(reports, GetParam().reports);
}

// escapePressed marks a press within the frame, while escapeDown is the state at its end: a tap
// inside one frame gives pressed without down, and a held key gives down without pressed. Motion
// starts from zero in each frame, but buttons persist. In the last case the release came before
// the drop and is discarded with its frame, so Escape still reads as down.
INSTANTIATE_TEST_SUITE_P(
    Sequences, EvdevDecoding,
    ::testing::Values(
        DecoderCase{"motion_summed_within_a_frame", {relX(3), relX(4), relY(-2), syn}, {{7, -2, 0, 0, false, false}}},
        DecoderCase{"frames_reported_apart", {relX(5), syn, relX(-8), syn}, {{5}, {-8}}},
        DecoderCase{"wheel_in_notches", {wheel(1), syn, wheel(-2), syn}, {{0, 0, 1}, {0, 0, -2}}},
        DecoderCase{"nothing_before_the_frame_ends", {relX(5), relY(1)}, {}},
        DecoderCase{"escape_press_hold_release",
                    {key(KEY_ESC, 1), syn, key(KEY_ESC, 2), syn, key(KEY_ESC, 0), syn},
                    {{0, 0, 0, 0, true, true}, {0, 0, 0, 0, true, false}, {0, 0, 0, 0, false, false}}},
        DecoderCase{"escape_tapped_within_one_frame",
                    {key(KEY_ESC, 1), key(KEY_ESC, 0), syn},
                    {{0, 0, 0, 0, false, true}}},
        DecoderCase{"other_keys_leave_no_trace",
                    {key(KEY_A, 1), syn, key(KEY_ENTER, 1), relX(1), syn, key(KEY_A, 0), syn},
                    {{}, {1}, {}}},
        DecoderCase{"buttons",
                    {key(BTN_LEFT, 1), syn, key(BTN_RIGHT, 1), syn, key(BTN_LEFT, 0), key(BTN_SIDE, 1),
                     key(BTN_MIDDLE, 1), syn, key(BTN_EXTRA, 1), syn},
                    {{0, 0, 0, 0b0001}, {0, 0, 0, 0b0011}, {0, 0, 0, 0b1110}, {0, 0, 0, 0b1110}}},
        DecoderCase{"other_event_types_ignored",
                    {{EV_MSC, MSC_SCAN, 30}, {EV_ABS, ABS_X, 500}, {EV_LED, LED_CAPSL, 1}, syn},
                    {{}}},
        DecoderCase{"dropped_discards_the_unfinished_frame",
                    {relX(5), key(BTN_LEFT, 1), dropped, relX(9), syn, relX(2), syn},
                    {{}, {2}}},
        DecoderCase{"resync_keys_set_the_state",
                    {relX(5), dropped, relX(9), key(KEY_ESC, 1), key(BTN_LEFT, 1), syn, relX(2), syn},
                    {{0, 0, 0, 0b0001, true, true}, {2, 0, 0, 0b0001, true, false}}},
        DecoderCase{"resync_with_no_change_keeps_the_last_frame",
                    {key(KEY_ESC, 1), syn, key(KEY_ESC, 0), dropped, syn},
                    {{0, 0, 0, 0, true, true}, {0, 0, 0, 0, true, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace turnova::input
