// A load runs on the event thread: it is the load that shows its progress, keeps the window
// alive and hears Escape and the close box while it lasts.
#include <gtest/gtest.h>

#include "tests/engine/engine_rig.h"

using namespace turnova::engine;
using namespace turnova::engine::testing;
using namespace std::chrono_literals;

namespace {

// A rig whose loads take `steps` progress steps of `each` on a clock of the test's own.
struct SlowRig : Rig {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> pathsShown;  // the left path display at each step

    SlowRig(int steps, std::chrono::milliseconds each) {
        player.setClock([this] { return now; });
        sound.loadSteps = steps;
        sound.onEachStep = [this, each] {
            now += each;
            pathsShown.push_back(left.texts[Field::PathDisplay]);
        };
        player.chooseFile(Side::Left, "/music/long.wav");
        player.chooseFile(Side::Right, "/music/tone.wav");
    }
};

}  // namespace

TEST(BufferLoading, ALongLoadShowsItsProgressThenThePathAgain) {
    SlowRig rig(10, 100ms);
    rig.window.at[1] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    // The text a step shows is seen at the next step; the first 250 ms show nothing.
    const std::vector<std::string> expected{"/music/long.wav",    "/music/long.wav",    "/music/long.wav",
                                            "caricamento… 30%", "caricamento… 40%", "caricamento… 50%",
                                            "caricamento… 60%", "caricamento… 70%", "caricamento… 80%",
                                            "caricamento… 90%"};
    EXPECT_EQ(rig.pathsShown, expected);
    EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/long.wav");
    EXPECT_EQ(rig.window.windowEvents, 10) << "the window kept alive at every step of 100 ms";
    EXPECT_EQ(rig.window.pumps, 1) << "no command handler ran during the load";
    ASSERT_EQ(rig.sound.made.size(), 1u);
}

TEST(BufferLoading, AShortLoadLeavesThePathDisplayAlone) {
    SlowRig rig(20, 10ms);  // 200 ms in all
    rig.window.at[1] = [&] { rig.player.stop(Side::Left); };
    const int writesBefore = rig.left.writes;
    rig.player.play(Side::Left);
    for (const std::string& shown : rig.pathsShown) EXPECT_EQ(shown, "/music/long.wav");
    EXPECT_EQ(rig.window.windowEvents, 10) << "every 20 ms";
    EXPECT_EQ(rig.left.writes - writesBefore, 8) << "only the stop's readouts and the loop pass's";
}

// Escape counts during a load as in a loop pass: while a deck plays it ends the program, and
// the load is given up; while none plays it is ignored, as everywhere.
TEST(BufferLoading, EscapeDuringALoadEndsTheProgramWhileADeckPlays) {
    SlowRig rig(10, 100ms);
    rig.sound.loadSteps = 0;  // the right deck's tone loads at once
    rig.window.at[1] = [&] {
        rig.sound.loadSteps = 10;
        rig.input.escapeAtRead = rig.input.keyReads + 4;  // during the load's fifth step
        rig.player.play(Side::Left);
    };
    rig.player.play(Side::Right);
    EXPECT_TRUE(rig.player.ended());
    EXPECT_EQ(rig.window.quits, 1);
    EXPECT_EQ(rig.sound.made.size(), 1u) << "no buffer of the abandoned load";
    EXPECT_TRUE(rig.window.errors.empty()) << rig.window.errors.front();
    EXPECT_EQ(rig.pathsShown.size(), 5u) << "abandoned at once";
}

TEST(BufferLoading, EscapeDuringALoadIsIgnoredWhileNoDeckPlays) {
    SlowRig rig(10, 100ms);
    rig.input.escapeAtRead = 2;
    rig.window.at[1] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_FALSE(rig.player.ended());
    EXPECT_EQ(rig.sound.made.size(), 1u);
}

// The close box is heard through the window's own events during the load: the program ends,
// the load is given up and nothing more is done or said.
TEST(BufferLoading, TheCloseBoxDuringALoadEndsTheProgram) {
    SlowRig rig(10, 100ms);
    rig.window.onWindowEvents = [&] {
        if (rig.window.windowEvents == 3) rig.player.end();
    };
    rig.player.play(Side::Left);
    EXPECT_TRUE(rig.player.ended());
    EXPECT_EQ(rig.sound.made.size(), 0u);
    EXPECT_TRUE(rig.window.errors.empty());
    EXPECT_EQ(rig.window.pumps, 0) << "no loop began";
    EXPECT_EQ(rig.pathsShown.size(), 3u);
}

TEST(BufferLoading, EveryLoopPassFreesWhatWasReleased) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "/music/a.wav");
    rig.window.at[3] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.sound.freeCalls, 3);
}
