// The control loop's pace on a fake clock: passes at their rate whatever each one costs, no
// burst past the catch-up bound after a late pass, and one schedule through nested loops.

#include "engine/pass_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "tests/engine/engine_rig.h"

namespace turnova::engine {
namespace {

using namespace std::chrono_literals;
using Clock = PassPacer::Clock;
using Duration = Clock::duration;

// A loop run on a fake clock: each pass does its work, asks when the next one is due, and the
// wait ends there, or `wakeLate` after it as a real wake-up does (or at once when it is due).
struct PacedRun {
    int passesInFirstSecond = 0;
    int passesInLastSecond = 0;   // the second that ends the run
    int longestBurst = 0;         // passes run back to back, none waiting for its due time
};

PacedRun runPaced(int rate, Duration wakeLate, const std::function<Duration(int pass)>& work, Duration length) {
    PassPacer pacer(rate);
    const Clock::time_point start{1h};
    Clock::time_point now = start;
    std::vector<Clock::time_point> starts;
    int burst = 0;
    PacedRun run;
    for (int pass = 0; now < start + length; ++pass) {
        starts.push_back(now);
        now += work(pass);
        const auto due = pacer.nextPass(now);
        if (!due || *due <= now) {
            ++burst;
        } else {
            burst = 0;
            now = *due + wakeLate;
        }
        run.longestBurst = std::max(run.longestBurst, burst);
    }
    for (const auto at : starts) {
        run.passesInFirstSecond += at < start + 1s;
        run.passesInLastSecond += at >= start + length - 1s;
    }
    return run;
}

TEST(PassPacer, KeepsItsRateWithoutBurstingPastTheCatchUpBound) {
    struct Case {
        const char* what;
        std::function<Duration(int)> work;  // what each pass costs
        Duration wakeLate;
        int firstSecond;  // passes, within 0.2 %
        int lastSecond;
        bool keepsUp = true;  // false: the machine cannot make the rate, every pass runs at once
    };
    const auto every = [](Duration d) { return [d](int) { return d; }; };
    for (const Case& c : {
             Case{"idle, waking exactly", every(5us), 0us, 8000, 8000},
             // An absolute schedule: what every wake overshoots by is not added up.
             Case{"idle, every wake 60 us late", every(5us), 60us, 8000, 8000},
             // A burst of events handled in one pass: the passes it held up come back to back.
             Case{"1.5 ms of events in one pass", [](int p) { return p == 100 ? 1500us : 5us; }, 20us, 8000, 8000},
             // Later than the bound: the schedule starts again, the missed passes are not run.
             Case{"a pass of 50 ms", [](int p) { return p == 100 ? 50ms : 5us; }, 20us, 7600, 8000},
             // A machine that cannot keep up runs as fast as it can.
             Case{"every pass 200 us", every(200us), 0us, 5000, 5000, false},
             Case{"every pass 3 ms", every(3ms), 20us, 334, 334, false},
         }) {
        SCOPED_TRACE(c.what);
        const PacedRun run = runPaced(kDefaultPassesPerSecond, c.wakeLate, c.work, 3s);
        EXPECT_NEAR(run.passesInFirstSecond, c.firstSecond, c.firstSecond * 0.002 + 1);
        EXPECT_NEAR(run.passesInLastSecond, c.lastSecond, c.lastSecond * 0.002 + 1);
        // No more than the catch-up bound's worth of passes back to back, the late one besides.
        if (c.keepsUp) {
            EXPECT_LE(run.longestBurst, kMaxCatchUp / 125us + 1);
        }
    }
}

TEST(PassPacer, ARateThatDoesNotDivideASecondStillAveragesToItself) {
    for (const int rate : {7, 3000, 7919, 44100}) {
        SCOPED_TRACE(rate);
        EXPECT_NEAR(runPaced(rate, 10us, [](int) { return 1us; }, 2s).passesInLastSecond, rate, 1);
    }
}

TEST(PassPacer, NoRateLeavesTheLoopUnpaced) {
    PassPacer pacer(0);
    EXPECT_FALSE(pacer.nextPass(Clock::now()));
}

// Nested loops share one schedule: the inner loop's passes follow the outer's on time, and the
// outer takes up the schedule again where the inner left it, with no burst and no gap.
TEST(PassPacer, NestedLoopsKeepOneSchedule) {
    testing::Rig rig;
    Clock::time_point now{1h};
    rig.player.setClock([&] { return now; });
    rig.window.clock = &now;
    rig.player.chooseFile(Side::Left, "l.wav");
    rig.player.chooseFile(Side::Right, "r.wav");
    rig.window.at[3] = [&] { rig.player.play(Side::Right); };  // inside the left loop's third pass
    rig.window.at[8] = [&] { rig.player.stop(Side::Right); };
    rig.window.at[12] = [&] { rig.player.stop(Side::Left); };
    rig.player.play(Side::Left);
    ASSERT_EQ(rig.window.deadlines.size(), 12u);
    for (std::size_t i = 1; i < rig.window.deadlines.size(); ++i)
        EXPECT_EQ(rig.window.deadlines[i] - rig.window.deadlines[i - 1], Duration(125us)) << "pass " << i;
    EXPECT_EQ(rig.player.passes(), 12u);
    EXPECT_EQ(rig.player.loopTime(), rig.window.deadlines.back() - rig.window.deadlines.front())
        << "the time a loop ran, nested or not, counted once";
}

}  // namespace
}  // namespace turnova::engine
