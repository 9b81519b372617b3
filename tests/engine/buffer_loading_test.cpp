// Play starts at once and the samples load behind it: a long load shows its progress in the
// deck's path display, from the loop passes, and the path comes back when it is over.
#include <gtest/gtest.h>

#include "tests/engine/engine_rig.h"

using namespace turnova::engine;
using namespace turnova::engine::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSize = 1 << 20;  // bytes; every logging buffer's size

// A rig whose clock moves 100 ms a loop pass and whose buffers start loading.
struct LoadingRig : Rig {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> leftShown;  // the left path display after each pass

    LoadingRig() {
        player.setClock([this] { return now; });
        sound.loadBehind = true;
        player.chooseFile(Side::Left, "/music/long.wav");
        player.chooseFile(Side::Right, "/music/tone.wav");
    }
    // At pass n (from 1), the left buffer has `loaded` bytes in; 0 bytes to go ends its load.
    void leftLoadAt(int pass, std::int64_t loaded, std::function<void()> then = {}) {
        window.at[pass] = [this, loaded, then] {
            leftShown.push_back(left.texts[Field::PathDisplay]);
            now += 100ms;
            auto buffer = sound.buffer(0);
            buffer->loaded = loaded;
            buffer->stillLoading = loaded < kSize;
            if (then) then();
        };
    }
};

}  // namespace

TEST(BufferLoading, ALongLoadShowsItsProgressThenThePathAgain) {
    LoadingRig rig;
    for (int pass = 1; pass <= 6; ++pass) rig.leftLoadAt(pass, (kSize * pass + 9) / 10);  // 10% a pass
    rig.leftLoadAt(7, kSize);
    rig.leftLoadAt(8, kSize, [&] { rig.player.stop(Side::Left); });
    rig.player.play(Side::Left);
    ASSERT_EQ(rig.sound.made.size(), 1u);
    // A pass's display is seen at the next; the first 250 ms show only the path.
    const std::vector<std::string> expected{"/music/long.wav",    "/music/long.wav",    "/music/long.wav",
                                            "caricamento… 30%", "caricamento… 40%", "caricamento… 50%",
                                            "caricamento… 60%", "/music/long.wav"};
    EXPECT_EQ(rig.leftShown, expected);
    EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/long.wav");
}

TEST(BufferLoading, AShortLoadLeavesThePathDisplayAlone) {
    LoadingRig rig;
    rig.window.at[1] = [&] { rig.sound.buffer(0)->loaded = kSize / 2; };
    rig.window.at[2] = [&] {
        rig.now += 200ms;
        rig.sound.buffer(0)->loaded = kSize;
        rig.sound.buffer(0)->stillLoading = false;
    };
    rig.window.at[3] = [&] { rig.now += 1s; };
    rig.window.at[4] = [&] { rig.player.stop(Side::Left); };
    const int writesBefore = rig.left.writes;
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/long.wav");
    EXPECT_EQ(rig.left.writes - writesBefore, 4 * 4 + 4) << "only the loop passes' readouts and the stop's";
}

// The progress is the deck's own: shown from the passes of whichever loop runs, and put back to
// the path when the deck stops mid-load.
TEST(BufferLoading, ADeckLoadingBehindAnotherShowsItsProgressAndItsStopPutsThePathBack) {
    LoadingRig rig;
    rig.window.at[1] = [&] {
        rig.now += 1s;
        rig.sound.loadBehind = false;
        rig.sound.buffer(0)->loaded = kSize / 4;
        rig.player.play(Side::Right);  // the right deck's loop runs inside the left's
    };
    rig.window.at[2] = [&] {
        EXPECT_EQ(rig.left.texts[Field::PathDisplay], "caricamento… 25%") << "shown from the right deck's pass";
        EXPECT_EQ(rig.right.texts[Field::PathDisplay], "/music/tone.wav");
        rig.player.stop(Side::Left);
        EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/long.wav");
        rig.player.stop(Side::Right);
    };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.left.texts[Field::PathDisplay], "/music/long.wav");
}

TEST(BufferLoading, EveryLoopPassFreesWhatWasReleased) {
    Rig rig;
    rig.player.chooseFile(Side::Left, "/music/a.wav");
    rig.window.at[3] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    EXPECT_EQ(rig.sound.freeCalls, 3);
}
