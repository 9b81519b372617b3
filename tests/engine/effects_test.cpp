/*
 * Drives a deck's effects through the player and checks what reaches the sound buffer, in order
 * and with exact values. Most tests go through `run`, which plays the left deck against a scripted
 * window and mouse, lights lamps or fills fields inside the first event pump, and hands back the
 * buffer whose log the test compares. Effects worked by a click are called from scripted pumps,
 * because playing does not return until the deck is stopped. The pump comes at the end of a pass,
 * so what one pump sets up first shows in the pass after it.
 */
#include <gtest/gtest.h>

#include "tests/engine/engine_rig.h"

using namespace turnova::engine;
using namespace turnova::engine::testing;

namespace {

// Plays the left deck; the first pump runs `setup` (lamps, fields, buffer state), the next
// `passes` passes run with the scripted motion, then the deck stops. Returns the buffer.
std::shared_ptr<LoggingBuffer> run(Rig& rig, const std::function<void(LoggingBuffer&)>& setup,
                                   int passes, std::vector<std::int32_t> dx = {}) {
    rig.player.chooseFile(Side::Left, "a.wav");
    dx.insert(dx.begin(), 0);  // the setup pass is still
    rig.input.dx = dx;
    // Filled in by the first pump and returned as an owner: the sound system keeps weak pointers,
    // so this one keeps the log readable whatever the deck does with its buffer.
    std::shared_ptr<LoggingBuffer> buffer;
    auto stop = [&] {
        // Drop the stop's own resets so the test sees only what the passes did.
        auto keep = buffer->calls;
        rig.player.stop(Side::Left);
        buffer->calls = keep;
    };
    rig.window.at[1] = [&] {
        buffer = rig.sound.buffer(rig.sound.made.size() - 1);
        setup(*buffer);
        // Clears the log of starting the deck and of `setup` itself, so a button pressed inside
        // `setup` leaves no calls for the test to see.
        buffer->calls.clear();
        if (passes == 0) stop();
    };
    // Pump 1 is the setup, so the last wanted pass ends in pump 1 + `passes`: for 1 pass the stop
    // is in pump 2, after the pass that read `dx[1]`. A `setup` that scripts pumps of its own must
    // keep off that number.
    if (passes > 0) rig.window.at[1 + passes] = stop;
    // Blocks until the scripted stop, which keeps the locals captured by reference alive while the
    // pumps use them. Without a stop in the script the loop would not end.
    rig.player.play(Side::Left);
    return buffer;
}

// Lights the lamp directly instead of clicking its button, so the other lamps stay as they are and
// none of the button's own effects happen.
void on(Rig& rig, Lamp lamp) { rig.left.setLamp(lamp, LampState::On); }

}  // namespace

struct ModeCase {
    Lamp lamp;
    std::int32_t start;  // frequency, volume or pan in the buffer
    std::int32_t dx;
    std::vector<Call> expected;
};

class MouseMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(MouseMode, OnePassOfMotion) {
    const ModeCase& c = GetParam();
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        on(rig, c.lamp);
        // All three start from 0 and then the mode under test gets its start value; comparing the
        // whole log also proves that the other two settings are not written.
        buf.freq = buf.vol = buf.pn = 0;
        if (c.lamp == Lamp::Frequency) buf.freq = c.start;
        if (c.lamp == Lamp::Volume) buf.vol = c.start;
        if (c.lamp == Lamp::Pan) buf.pn = c.start;
    }, 1, {c.dx});
    EXPECT_EQ(b->calls, c.expected);
}

// Frequency and pan move 30 per unit of motion and volume moves 5, then the result is clamped: 500
// - 11 * 30 = 170 becomes 200, and -6990 - 50 = -7040 becomes -7000. With no motion frequency and
// pan write nothing, while volume writes its value again. The motion of 2000000000 would overflow
// 32 bits once multiplied by 30, and must still end at the upper limit.
INSTANTIATE_TEST_SUITE_P(Table, MouseMode, ::testing::Values(
    ModeCase{Lamp::Frequency, 44100, 10, {{"frequency", 44400}}},
    ModeCase{Lamp::Frequency, 44100, 0, {}},
    ModeCase{Lamp::Frequency, 500, -11, {{"frequency", 200}}},
    ModeCase{Lamp::Frequency, 99990, 1, {{"frequency", 100000}}},
    ModeCase{Lamp::Frequency, 44100, 2000000000, {{"frequency", 100000}}},
    ModeCase{Lamp::Volume, 0, 10, {{"volume", 0}}},
    ModeCase{Lamp::Volume, -100, -10, {{"volume", -150}}},
    ModeCase{Lamp::Volume, -300, 0, {{"volume", -300}}},
    ModeCase{Lamp::Volume, -6990, -10, {{"volume", -7000}}},
    ModeCase{Lamp::Volume, -10, 3, {{"volume", 0}}},
    ModeCase{Lamp::Pan, 0, 10, {{"pan", 300}}},
    ModeCase{Lamp::Pan, 9990, 10, {{"pan", 9999}}},
    ModeCase{Lamp::Pan, -9990, -10, {{"pan", -9999}}},
    ModeCase{Lamp::Pan, 100, 0, {}}));

struct RemixCase {
    std::string speed;
    std::int32_t dx;
    std::int64_t write;
    std::vector<Call> expected;
};

class Remix : public ::testing::TestWithParam<RemixCase> {};

TEST_P(Remix, PositionFollowsTheMouse) {
    const RemixCase& c = GetParam();
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        on(rig, Lamp::Remix);
        rig.left.texts[Field::RemixSpeed] = c.speed;
        // The two cursors differ by 400 to show which one is used: 3 * 50 from the second gives
        // 1150, from the first it would give 750.
        buf.at = {c.write - 400, c.write};
    }, 1, {c.dx});
    EXPECT_EQ(b->only("position"), c.expected);
}

// The new position is the write cursor plus motion times speed. A speed of 0 still writes the
// unchanged position when the mouse moves, whereas no motion, or a speed that is not a number,
// writes nothing. The row at 3000000000 needs positions wider than a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Table, Remix, ::testing::Values(
    RemixCase{"50", 3, 1000, {{"position", 1150}}},
    RemixCase{"-2", 3, 1000, {{"position", 994}}},
    RemixCase{"0", 7, 1000, {{"position", 1000}}},
    RemixCase{"0.5", 1, 1000, {{"position", 1000}}},   // 1000.5, half to even
    RemixCase{"0.5", 3, 1000, {{"position", 1002}}},   // 1001.5, half to even
    RemixCase{"0,5", 3, 1000, {{"position", 1002}}},   // a decimal comma reads like a point
    RemixCase{"50", 2, 3000000000LL, {{"position", 3000000100LL}}},
    RemixCase{"50", 0, 1000, {}},
    RemixCase{"abc", 3, 1000, {}},
    RemixCase{"", 3, 1000, {}}));

TEST(ModeButtons, OneModeAtATimeAndRedBeforeTheFirstPlay) {
    Rig rig;
    rig.player.modeButton(Side::Right, Mode::Volume);
    EXPECT_EQ(rig.right.lamp(Lamp::Volume), LampState::Off) << "unlit turns red, not green";
    EXPECT_EQ(rig.right.lamp(Lamp::Pan), LampState::Unlit);
    // The second click turns Volume on and takes Pan from unlit to red, which is why Pan then
    // needs a single click to go green.
    rig.player.modeButton(Side::Right, Mode::Volume);
    EXPECT_EQ(rig.right.lamp(Lamp::Volume), LampState::On);
    EXPECT_EQ(rig.right.lamp(Lamp::Pan), LampState::Off);
    rig.player.modeButton(Side::Right, Mode::Pan);  // red since Volume went green
    EXPECT_EQ(rig.right.lamp(Lamp::Pan), LampState::On);
    EXPECT_EQ(rig.right.lamp(Lamp::Volume), LampState::Off);
    rig.player.modeButton(Side::Right, Mode::Pan);
    EXPECT_EQ(rig.right.lamp(Lamp::Pan), LampState::Off);
    EXPECT_TRUE(rig.sound.made.empty());
}

// Step 1 and maximum 100 are the panel's initial values. The sweep turns up once the volume is
// below min - 101, so -301 still goes down and -302 turns. A round takes 302 passes each way, and
// 1000 passes therefore reach both ends.
TEST(VolumeSweep, StepOneRunsBetweenMinMinus102AndMaxMinus100) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        on(rig, Lamp::Sweep);
        rig.left.texts[Field::SweepMin] = "-200";
        buf.vol = 0;
    }, 1000);
    auto volumes = b->only("volume");
    ASSERT_EQ(volumes.size(), 1000u);
    EXPECT_EQ(volumes.front().value, -1) << "from 0 the first pass turns down";
    // `hi` starts far below any volume of the sweep, so a range that lies wholly under 0 is still
    // measured correctly.
    std::int64_t lo = 0, hi = -100000;
    for (auto& c : volumes) lo = std::min(lo, c.value), hi = std::max(hi, c.value);
    EXPECT_EQ(lo, -200 - 102);
    EXPECT_EQ(hi, 100 - 100);
}

TEST(VolumeSweep, StepTenOvershootsTheMinimumByLessThanAStep) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        on(rig, Lamp::Sweep);
        rig.left.sliders[Slider::SweepStep] = 10;
        rig.left.texts[Field::SweepMax] = "50";
        rig.left.texts[Field::SweepMin] = "-95";
        buf.vol = -40;
    }, 200);
    auto v = b->only("volume");
    std::int64_t lo = 0, hi = -100000;
    for (auto& c : v) lo = std::min(lo, c.value), hi = std::max(hi, c.value);
    // Down from -40 by 10: ... -190, -200 (< -196 turns it up), so the lowest is -200.
    EXPECT_EQ(lo, -200);
    EXPECT_EQ(hi, -50) << "the top is clamped to max - 100";
    EXPECT_EQ(v.front().value, -50) << "-40 > -51: down by 10, then clamped to -50";
}

TEST(VolumeSweep, AMinimumBelowTheFloorTurnsAtTheFloor) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        on(rig, Lamp::Sweep);
        rig.left.sliders[Slider::SweepStep] = 10;
        // The usual turning point would be -10000 - 101 = -10101, under the floor. A downward
        // sweep that waited for it would reach -10110, and `lo` would show that, since the logging
        // buffer does not clamp.
        rig.left.texts[Field::SweepMin] = "-10000";
        buf.vol = -9950;
    }, 40);
    // The logging buffer keeps what is set; the real one clamps at -10000, as here.
    auto v = b->only("volume");
    ASSERT_GE(v.size(), 20u);
    std::int64_t lo = 0;
    for (auto& c : v) lo = std::min(lo, c.value);
    EXPECT_GE(lo, -10010) << "turns at the floor";
    EXPECT_GT(v.back().value, -9800) << "and comes back up";
}

TEST(VolumeSweep, NotANumberSkipsThePass) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer&) {
        on(rig, Lamp::Sweep);
        // One unreadable limit is enough to hold the sweep: the minimum keeps its valid initial
        // text.
        rig.left.texts[Field::SweepMax] = "-";
    }, 3);
    EXPECT_TRUE(b->only("volume").empty());
}

TEST(ForcedPosition, WriteCursorPlusOffsetPlus14OnEveryPass) {
    for (auto [offset, write] : {std::pair{0, 1000LL}, {-50, 1000LL}, {50, 3000000000LL}}) {
        Rig rig;
        auto b = run(rig, [&](LoggingBuffer& buf) {
            on(rig, Lamp::Forced);
            rig.left.sliders[Slider::ForcedOffset] = offset;
            buf.at = {write - 4096, write};
        }, 3);
        // Setting a position does not move the logging buffer's cursors, so three passes give
        // three equal writes; for offset -50 each is 1000 - 50 + 14 = 964.
        EXPECT_EQ(b->only("position"),
                  (std::vector<Call>(3, {"position", write + offset + 14})));
    }
}

// With period 2 the throws fall on passes 3, 6 and 9. The amplitude starts at -3000 and changes
// sign with each throw, so after three it reads 3000.
TEST(FastPanInversion, ThrowsEveryPeriodPlusOnePassesAlternating) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer&) {
        rig.left.texts[Field::InversionPeriod] = "2";
        rig.player.inversionButton(Side::Left);
    }, 9);
    EXPECT_EQ(b->only("pan"), (std::vector<Call>{{"pan", -3000}, {"pan", 3000}, {"pan", -3000}}));
    EXPECT_EQ(rig.left.texts[Field::InversionAmplitude], "3000");
    EXPECT_EQ(rig.player.deck(Side::Left).inversionCounter, 0);
}

TEST(FastPanInversion, RestoresThePanSavedWhenTurnedOn) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        buf.pn = 700;
        rig.left.texts[Field::InversionPeriod] = "0";
        rig.player.inversionButton(Side::Left);
        EXPECT_EQ(rig.left.texts[Field::SavedPan], "700");
        EXPECT_FALSE(rig.left.enabled[Field::InversionPeriod]);
        // Scripting a later pump from inside a running one is sound because inserting into a
        // `std::map` leaves its other entries in place. Pump 3 follows two passes, and period 0
        // throws on both.
        rig.window.at[3] = [&] {
            EXPECT_EQ(rig.sound.buffer(0)->pn, 3000) << "thrown to -3000, then to 3000";
            rig.player.inversionButton(Side::Left);
            EXPECT_EQ(rig.sound.buffer(0)->calls.back(), (Call{"pan", 700}));
            EXPECT_TRUE(rig.left.enabled[Field::InversionPeriod]);
            EXPECT_EQ(rig.left.lamp(Lamp::Inversion), LampState::Off);
            EXPECT_EQ(rig.player.deck(Side::Left).inversionCounter, 0);
        };
    }, 4);
    // Two more passes run after the button is pressed again, so a log that ends with 700 also
    // shows that the throws have ceased.
    EXPECT_EQ(b->only("pan"), (std::vector<Call>{{"pan", -3000}, {"pan", 3000}, {"pan", 700}}));
}

// The throw needs the counter to equal the period. It counts in whole steps from 0, so it skips
// 2.5 and starts above -1; a test for "reached or passed" would throw at 3 for a period of 2.5.
TEST(FastPanInversion, APeriodTheCounterNeverMeetsStopsTheThrows) {
    for (std::string period : {"2.5", "-1", "x"}) {
        Rig rig;
        auto b = run(rig, [&](LoggingBuffer&) {
            rig.left.texts[Field::InversionPeriod] = period;
            rig.player.inversionButton(Side::Left);
        }, 50);
        EXPECT_TRUE(b->only("pan").empty()) << period;
    }
}

// The swap mirrors the pan the deck is heard at, RESET gives back the file's own sound, and a
// deck with nothing loaded takes both without a sound or a change.
TEST(OneShots, PanSwapMirrorsThePanAndResetGivesBackTheFilesSound) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "a.wav");
    // Scripted by hand rather than through `run`, which would clear the very calls these clicks
    // make.
    rig.window.at[1] = [&] {
        auto b = rig.sound.buffer(0);
        b->pn = -1234;
        b->calls.clear();
        rig.player.panSwapButton(Side::Left);
        rig.player.resetButton(Side::Left);
        EXPECT_EQ(b->calls, (std::vector<Call>{{"pan", 1234}, {"frequency", 44100}, {"volume", 0}, {"pan", 0}}));
        rig.player.stop(Side::Left);
    };
    rig.player.play(Side::Left);

    Rig idle;
    idle.player.panSwapButton(Side::Left);
    idle.player.resetButton(Side::Left);
    idle.player.inversionButton(Side::Left);
    EXPECT_TRUE(idle.sound.made.empty());
    // The inversion button does write here: the field starts empty, and with no buffer to ask the
    // saved pan becomes 0.
    EXPECT_EQ(idle.left.texts[Field::SavedPan], "0");
}

// Pan motion after a swap goes on from the mirrored pan, not from the one before it.
TEST(OneShots, PanMotionAfterASwapGoesOnFromTheMirroredPan) {
    Rig rig;
    auto b = run(rig, [&](LoggingBuffer& buf) {
        buf.pn = -1234;
        rig.player.panSwapButton(Side::Left);
        on(rig, Lamp::Pan);
    }, 1, {10});
    EXPECT_EQ(b->calls, (std::vector<Call>{{"pan", 1234 + 300}}));
}

TEST(DoubleVoice, CopyAtWriteCursorMinusDelayTimes100) {
    Rig rig;
    // New buffers report cursors at 0, so a copy placed by its own cursor instead of the playing
    // buffer's would land at -30000, not 34000.
    rig.sound.nextCursors = {0, 0};
    rig.player.chooseFile(Side::Left, "first.wav");
    rig.window.at[1] = [&] {
        rig.sound.buffer(0)->at = {60000, 64000};
    };
    rig.window.at[2] = [&] {
        rig.player.chooseFile(Side::Left, "second.wav");
        rig.left.sliders[Slider::DoubleDelay] = 300;
        rig.player.doubleVoiceButton(Side::Left);
        auto copy = rig.sound.buffer(1);
        EXPECT_EQ(rig.sound.madeFrom[1], "second.wav") << "the path at the moment of the click";
        EXPECT_EQ(copy->calls, (std::vector<Call>{{"play"}, {"position", 64000 - 30000}}));
        EXPECT_TRUE(copy->isPlaying);
        EXPECT_EQ(rig.left.lamp(Lamp::Double), LampState::On);

        rig.left.sliders[Slider::DoubleDelay] = -100;
        // Moving the slider while doubling stops the old copy and makes a new one, buffer 2. The
        // test's own pointer keeps the old one's log readable.
        rig.player.doubleDelayChanged(Side::Left);
        EXPECT_EQ(copy->calls.back(), (Call{"stop"}));
        EXPECT_FALSE(copy->isPlaying);
        auto again = rig.sound.buffer(2);
        EXPECT_EQ(again->calls, (std::vector<Call>{{"play"}, {"position", 64000 + 10000}}));
        EXPECT_TRUE(again->isPlaying);
    };
    rig.window.at[3] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.left.lamp(Lamp::Double), LampState::Off);
    EXPECT_FALSE(rig.sound.buffer(2)->isPlaying);

    const size_t made = rig.sound.made.size();
    rig.player.doubleDelayChanged(Side::Left);
    EXPECT_EQ(rig.sound.made.size(), made) << "the slider restarts only while doubling";
}

// No deck buffer exists yet, so the copy is buffer 0 and the write cursor counts as 0: 0 - 5 * 100
// = -500, passed on negative as it is.
TEST(DoubleVoice, BeforeTheFirstPlayStartsAtZeroMinusDelay) {
    Rig rig;
    rig.player.chooseFile(Side::Right, "r.wav");
    rig.right.sliders[Slider::DoubleDelay] = 5;
    rig.player.doubleVoiceButton(Side::Right);
    auto copy = rig.sound.buffer(0);
    EXPECT_EQ(copy->calls, (std::vector<Call>{{"play"}, {"position", -500}}));
    rig.player.doubleVoiceButton(Side::Right);
    EXPECT_EQ(copy->calls.back(), (Call{"stop"}));
    EXPECT_EQ(rig.right.lamp(Lamp::Double), LampState::Off);
}

// No file has been chosen. The failed click gives one error and leaves the lamp unlit, not red, so
// the deck's state is as it was before.
TEST(DoubleVoice, ACopyThatCannotBeMadeIsReported) {
    Rig rig;
    rig.player.doubleVoiceButton(Side::Left);
    EXPECT_EQ(rig.window.errors.size(), 1u);
    EXPECT_EQ(rig.player.deck(Side::Left).doubling, 0);
    EXPECT_EQ(rig.left.lamp(Lamp::Double), LampState::Unlit);
}
