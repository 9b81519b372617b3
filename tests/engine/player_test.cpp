/*
 * Drives the player through a rig whose sound, window and input record what happens and can be
 * scripted. play() returns only once its loop has ended, so a test first puts its later steps into
 * rig.window.at[n], run at the nth pump, and then calls play(). One pump counter serves both decks
 * and their nested loops, so a pump number fixes a moment in the whole run. A script that gets a
 * deck playing has to end it with a stop or an Escape. Buffers are numbered in the order they were
 * made, across restarts.
 */
#include <gtest/gtest.h>

#include "tests/engine/engine_rig.h"

using namespace turnova::engine;
using namespace turnova::engine::testing;

namespace {

const std::vector<Lamp> kLamps = {Lamp::Remix, Lamp::Frequency, Lamp::Volume, Lamp::Pan,
                                  Lamp::Sweep, Lamp::Forced,    Lamp::Double, Lamp::Inversion};

// The lamp's number is streamed into the failure, since the loop would otherwise not tell which
// lamp differed.
void expectAllLamps(const MemoryPanel& panel, LampState state) {
    for (Lamp l : kLamps) EXPECT_EQ(panel.lamp(l), state) << static_cast<int>(l);
}

}  // namespace

TEST(Player, LoadOpensThreeDevices) {
    Rig rig;
    EXPECT_EQ(rig.sound.devicesOpened, 3);
    for (Side s : {Side::Left, Side::Right}) {
        const Deck& d = rig.player.deck(s);
        EXPECT_EQ(d.cursors.write, 0);
        EXPECT_EQ(d.frequency, 0);
        EXPECT_EQ(d.playing, 0);
    }
    // Unlit is the state before any play or stop; both of these turn a deck's lamps to Off, so the
    // two states must stay distinct.
    expectAllLamps(rig.left, LampState::Unlit);
}

TEST(Player, PlayPassesAndStopWithReadouts) {
    Rig rig;
    // The play cursor comes first, then the write cursor, as the deck's fields confirm at the
    // second pump.
    rig.sound.nextCursors = {4000, 8000};
    rig.player.chooseFile(Side::Left, "/music/a.wav");
    EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/a.wav");
    std::string freqSeen, volSeen, panNegSeen, panSeen;
    // Values changed during pump 1 are checked at pump 2, because a pass of the loop has to run in
    // between to copy them into the readouts.
    rig.window.at[1] = [&] {
        auto b = rig.sound.buffer(0);
        b->freq = 22050;
        b->vol = -300;
        b->pn = 1200;
        EXPECT_TRUE(rig.left.effectButtonsEnabled);
        expectAllLamps(rig.left, LampState::Off);
    };
    rig.window.at[2] = [&] {
        freqSeen = rig.left.texts[Field::FrequencyReadout];
        volSeen = rig.left.texts[Field::VolumeReadout];
        panNegSeen = rig.left.texts[Field::PanReadoutNegated];
        panSeen = rig.left.texts[Field::PanReadout];
        EXPECT_EQ(rig.player.deck(Side::Left).cursors.write, 8000);
        EXPECT_EQ(rig.player.deck(Side::Left).cursors.play, 4000);
        rig.player.stop(Side::Left);
    };
    rig.player.play(Side::Left);  // returns once the loop has ended

    EXPECT_EQ(rig.window.pumps, 2);
    EXPECT_EQ(freqSeen, "22050");
    // The volume readout is the buffer's volume plus 100: -300 reads -200 here, and the 0 set by
    // the stop reads 100 below.
    EXPECT_EQ(volSeen, "-200");
    EXPECT_EQ(panNegSeen, "-1200");
    EXPECT_EQ(panSeen, "1200");
    auto b = rig.sound.buffer(0);
    ASSERT_TRUE(b);
    EXPECT_EQ(rig.sound.madeFrom.at(0), "/music/a.wav");
    EXPECT_EQ(b->calls.front(), (Call{"play"}));
    // Only the last four calls are compared: the buffer has to be stopped first and then given its
    // rate, volume and pan back. What the passes called before that is left open.
    const std::vector<Call> tail(b->calls.end() - 4, b->calls.end());
    EXPECT_EQ(tail, (std::vector<Call>{{"stop"}, {"frequency", 44100}, {"volume", 0}, {"pan", 0}}));
    EXPECT_EQ(rig.left.texts[Field::FrequencyReadout], "44100");
    EXPECT_EQ(rig.left.texts[Field::VolumeReadout], "100");
    EXPECT_EQ(rig.left.texts[Field::PanReadoutNegated], "0");
    EXPECT_EQ(rig.left.texts[Field::PanReadout], "0");
    EXPECT_FALSE(rig.left.effectButtonsEnabled);
    expectAllLamps(rig.left, LampState::Off);
    EXPECT_EQ(rig.player.deck(Side::Left).playing, 0);
}

TEST(Player, StopBeforeAnyPlayResetsTheControlsOnly) {
    Rig rig;
    rig.player.stop(Side::Right);
    // No buffer exists yet to give a rate, so the readout falls back to 44100.
    EXPECT_EQ(rig.right.texts[Field::FrequencyReadout], "44100");
    EXPECT_EQ(rig.right.texts[Field::VolumeReadout], "100");
    EXPECT_EQ(rig.right.texts[Field::PanReadout], "0");
    EXPECT_FALSE(rig.right.effectButtonsEnabled);
    expectAllLamps(rig.right, LampState::Off);
    expectAllLamps(rig.left, LampState::Unlit);
    EXPECT_TRUE(rig.sound.made.empty());
}

TEST(Player, NestedDecksOnlyTheInnerOneMakesPasses) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "l.wav");
    rig.player.chooseFile(Side::Right, "r.wav");
    int leftWritesWhileInner = -1;
    // The right deck's play() runs inside pump 1 of the left loop and does not return until pump 4
    // stops it, so pumps 2 to 4 belong to the right loop.
    rig.window.at[1] = [&] { rig.player.play(Side::Right); };  // inside the left loop
    rig.window.at[2] = [&] { leftWritesWhileInner = rig.left.writes; };
    rig.window.at[4] = [&] {
        EXPECT_EQ(rig.left.writes, leftWritesWhileInner) << "the outer deck stands still";
        rig.player.stop(Side::Right);
    };
    // Pump 5 is the left loop's own pass again: the right loop has ended.
    rig.window.at[6] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.window.pumps, 6);
    EXPECT_GT(rig.left.writes, leftWritesWhileInner) << "the outer deck takes the passes back";
    EXPECT_EQ(rig.player.deck(Side::Left).playing, 0);
    EXPECT_EQ(rig.player.deck(Side::Right).playing, 0);
}

TEST(Player, SameDeckPlayedTwiceOneStopEndsBoth) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "l.wav");
    // The second play nests inside the first, so two loops of one deck are open when pump 4 stops
    // it. The total of 4 pumps shows that the outer loop makes no further pass of its own.
    rig.window.at[2] = [&] { rig.player.play(Side::Left); };
    rig.window.at[3] = [&] {
        EXPECT_TRUE(rig.sound.made.at(0).expired()) << "the first buffer is released";
        EXPECT_TRUE(rig.sound.buffer(1)->isPlaying);
    };
    rig.window.at[4] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.window.pumps, 4);
    EXPECT_EQ(rig.sound.made.size(), 2u);
}

TEST(Player, PlaysPastTheNestingBoundStillRestartAndOneStopEndsThemAll) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "l.wav");
    const int presses = kMaxNestedLoops + 100;
    int pressed = 0;
    // The pump number is captured by value because the callbacks run after this loop has finished.
    // Each of the first kMaxNestedLoops + 100 pumps presses play once, and the one after them
    // stops the deck.
    for (int pump = 1; pump <= presses + 1; ++pump)
        rig.window.at[pump] = [&, pump] {
            if (pump <= presses) {
                ++pressed;
                rig.player.play(Side::Left);
            } else {
                rig.player.stop(Side::Left);
            }
        };
    rig.player.play(Side::Left);
    EXPECT_EQ(pressed, presses);
    // One buffer more than the presses, for the play() that starts the run from outside the loop.
    EXPECT_EQ(rig.sound.made.size(), std::size_t(presses) + 1) << "every press restarts the file";
    EXPECT_EQ(rig.window.pumps, presses + 1) << "past the bound the innermost loop goes on";
    EXPECT_EQ(rig.player.deck(Side::Left).playing, 0);
}

TEST(Player, EscapeInANestedLoopEndsEverything) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "l.wav");
    rig.player.chooseFile(Side::Right, "r.wav");
    rig.window.at[1] = [&] { rig.player.play(Side::Right); };
    rig.window.at[2] = [&] { rig.player.doubleVoiceButton(Side::Right); };
    // Reads count from 0 across both decks' loops: reads 0, 1 and 2 are each followed by a pump,
    // and read 3 ends the run before a fourth pump.
    rig.input.escapeAtRead = 3;  // the fourth pass
    rig.player.play(Side::Left);
    EXPECT_TRUE(rig.player.ended());
    EXPECT_EQ(rig.window.quits, 1);
    EXPECT_TRUE(rig.sound.silenced);
    EXPECT_EQ(rig.window.pumps, 3) << "nothing after the Escape step runs";
    for (auto& weak : rig.sound.made) EXPECT_TRUE(weak.expired()) << "every buffer released";
    // The end is final: a later play() must return without pumping.
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.window.pumps, 3) << "no loop starts after the end";
}

TEST(Player, EscapeWithNoDeckPlayingDoesNothing) {
    Rig rig;
    // Escape is set for the very first read, so a single look at the keyboard would be enough to
    // end the player.
    rig.input.escapeAtRead = 0;
    rig.player.stop(Side::Left);
    EXPECT_FALSE(rig.player.ended());
    EXPECT_EQ(rig.input.keyReads, 0) << "only a running loop reads the keyboard";
}

TEST(Player, PlayThatCannotLoadReportsAndLeavesThePlayingSoundAlone) {
    Rig rig;
    rig.sound.unreadable = {"/bad.wav"};
    rig.player.play(Side::Right);  // no file chosen yet
    ASSERT_EQ(rig.window.errors.size(), 1u);
    EXPECT_NE(rig.window.errors[0].find("Nessun file"), std::string::npos);
    expectAllLamps(rig.right, LampState::Off);
    // A play that fails to load still leaves the effect buttons enabled, though no loop ran.
    EXPECT_TRUE(rig.right.effectButtonsEnabled);
    EXPECT_EQ(rig.window.pumps, 0);

    rig.player.chooseFile(Side::Left, "/good.wav");
    // The failed play returns into the loop that is already running, so pump 2 still comes and
    // finds the first buffer playing. Its error is the second in the list, after the right deck's.
    rig.window.at[1] = [&] {
        rig.player.chooseFile(Side::Left, "/bad.wav");
        rig.player.play(Side::Left);
    };
    rig.window.at[2] = [&] {
        ASSERT_EQ(rig.window.errors.size(), 2u);
        EXPECT_NE(rig.window.errors[1].find("/bad.wav"), std::string::npos);
        auto good = rig.sound.buffer(0);
        ASSERT_TRUE(good) << "the slot keeps its buffer";
        EXPECT_TRUE(good->isPlaying);
        rig.player.stop(Side::Left);
    };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.window.pumps, 2);
}

// Stop and RESET give the file back its own pitch: a fixed 44100 would play a 22050 Hz file an
// octave high and a 48 kHz file 8% low.
class ResetToTheFilesRate : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ResetToTheFilesRate, StopAndResetSetTheFilesOwnRate) {
    const std::int32_t rate = GetParam();
    Rig rig;
    rig.player.chooseFile(Side::Left, "/music/a.wav");
    rig.window.at[1] = [&] {
        auto b = rig.sound.buffer(0);
        // The rate is changed on the buffer already playing, so the reset has to ask the buffer
        // for it at that moment.
        b->fileRate = rate;
        b->freq = 70000;
        // Cleared so that the comparison below sees the reset's calls alone; it also shows that a
        // reset does not stop the buffer.
        b->calls.clear();
        rig.player.resetButton(Side::Left);
        EXPECT_EQ(b->calls, (std::vector<Call>{{"frequency", rate}, {"volume", 0}, {"pan", 0}}));
        // Moved away from the file's rate again, so that the stop has to restore it by itself and
        // cannot pass on the reset's work.
        b->freq = 70000;
        rig.player.stop(Side::Left);
    };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.sound.buffer(0)->freq, rate);
    EXPECT_EQ(rig.left.texts[Field::FrequencyReadout], std::to_string(rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, ResetToTheFilesRate, ::testing::Values(22050, 44100, 48000));
