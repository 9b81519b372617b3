// How the real program ends: Escape (read by a running loop, from another window's focus), the
// close box (WM_DELETE_WINDOW, as a window manager sends it) and the signals of a logout, of
// Ctrl+C and of a closed terminal, in every state a user can leave it in. Each must end the
// process within 200 ms, with status 0 and through main's own end.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <optional>
#include <tuple>

#include "tests/e2e/display_probe.h"
#include "tests/e2e/real_program.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00;  // 0xRRGGBB
constexpr auto kDeadline = 200ms;
// How long a state's lamps may take to be painted once the program has taken the clicks that
// lead to it: it paints when it next handles its events; past this they are wrong, not late.
constexpr auto kShownWithin = 2s;
// The length of the recording whose level tells whether a deck plays.
constexpr auto kLevelOver = 500ms;
constexpr double kLevelOverSeconds = std::chrono::duration<double>(kLevelOver).count();
// How long a deck's sound may take to reach the recording once its lamps show.
constexpr auto kHeardWithin = 5s;

enum class State { Idle, OneDeck, NestedLoops, Doubling };
enum class Road { Escape, CloseBox, Terminate, Interrupt, Hangup };

const char* nameOf(State s) {
    switch (s) {
    case State::Idle: return "Idle";
    case State::OneDeck: return "OneDeck";
    case State::NestedLoops: return "NestedLoops";
    case State::Doubling: return "Doubling";
    }
    return "?";
}
const char* nameOf(Road r) {
    switch (r) {
    case Road::Escape: return "Escape";
    case Road::CloseBox: return "CloseBox";
    case Road::Terminate: return "SIGTERM";
    case Road::Interrupt: return "SIGINT";
    case Road::Hangup: return "SIGHUP";
    }
    return "?";
}
// The signal a road sends; 0 for the others.
int signalOf(Road r) {
    switch (r) {
    case Road::Terminate: return SIGTERM;
    case Road::Interrupt: return SIGINT;
    case Road::Hangup: return SIGHUP;
    default: return 0;
    }
}
void PrintTo(State s, std::ostream* out) { *out << nameOf(s); }
void PrintTo(Road r, std::ostream* out) { *out << nameOf(r); }

// Measured endings, printed as a table when the test program ends.
struct Ending {
    std::string state, road;
    long milliseconds;
    int status;
};
std::vector<Ending>& endings() {
    static std::vector<Ending> all;
    return all;
}
class EndingTable : public ::testing::Environment {
public:
    void TearDown() override {
        if (endings().empty()) return;
        std::cerr << "\nstate        road                      ended after  status\n";
        for (const Ending& e : endings())
            std::cerr << std::left << std::setw(13) << e.state << std::setw(26) << e.road
                      << std::right << std::setw(8) << e.milliseconds << " ms  " << std::setw(6)
                      << e.status << "\n";
    }
};
[[maybe_unused]] const auto* const kTable = ::testing::AddGlobalTestEnvironment(new EndingTable);

std::string hex(std::optional<unsigned long> colour) {
    if (!colour) return "unreadable";
    std::ostringstream s;
    s << "0x" << std::hex << std::setw(6) << std::setfill('0') << *colour;
    return s.str();
}

class ProgramEnding : public ::testing::TestWithParam<std::tuple<State, Road>>, protected RealProgram {
protected:
    void SetUp() override {
        setUpServers("ending");
        makeFixture("a.wav", "synth 30 pinknoise vol 0.5");
        display_ = std::make_unique<DisplayProbe>(x_->display());
        ASSERT_TRUE(display_->open()) << "cannot open " << x_->display();
    }
    void TearDown() override {
        display_.reset();
        if (HasFailure()) std::cerr << log();
        tearDownServers(HasFailure());
    }

    void start() {
        startProgram();
        windowNumber_ = std::stoul(window_);
    }
    // The folder holds one file, the lists' first row. The left list chooses on a double
    // click, the right one on a single click.
    void chooseLeft() { clickRow(kLeftFileList, 0, 2); }
    void chooseRight() { clickRow(kRightFileList, 0, 1); }

    std::optional<unsigned long> lamp(const Place& p) {
        const Pixel middle = middleOf(p);
        return display_->pixel(windowNumber_, middle.x, middle.y);
    }

    // What the left deck's Remix lamp, the right deck's and the left double voice lamp show in
    // `state`.
    struct Lamps {
        unsigned long leftRemix, rightRemix, leftDouble;
    };
    static Lamps lampsIn(State state) {
        const bool left = state != State::Idle;
        const bool right = state == State::NestedLoops;
        return {left ? kRed : kBlack, right ? kRed : kBlack, state == State::Doubling ? kGreen : left ? kRed : kBlack};
    }

    void enter(State state) {
        switch (state) {
        case State::Idle:
            break;
        case State::OneDeck:
            chooseLeft();
            click(kLeftPlay);
            break;
        case State::NestedLoops:
            chooseLeft();
            click(kLeftPlay);
            chooseRight();
            click(kRightPlay);
            break;
        case State::Doubling:
            chooseLeft();
            click(kLeftPlay);
            click(kLeftDoubleVoice);
            break;
        }
        const Lamps want = lampsIn(state);
        EXPECT_TRUE(waitUntil(
            [&] {
                return lamp(kLeftRemixLamp) == want.leftRemix && lamp(kRightRemixLamp) == want.rightRemix &&
                       lamp(kLeftDoubleLamp) == want.leftDouble;
            },
            kShownWithin))
            << "the lamps do not show the state " << nameOf(state) << " within " << kShownWithin.count() << " s";
    }

    // The lamps and the sound show that the state was reached.
    void expectReached(State state) {
        const bool left = state != State::Idle;
        const Lamps want = lampsIn(state);
        EXPECT_EQ(hex(lamp(kLeftRemixLamp)), hex(want.leftRemix)) << "left deck's lamps";
        EXPECT_EQ(hex(lamp(kRightRemixLamp)), hex(want.rightRemix)) << "right deck's lamps";
        EXPECT_EQ(hex(lamp(kLeftDoubleLamp)), hex(want.leftDouble)) << "double voice lamp";
        record();
        if (left)
            EXPECT_TRUE(waitForHeard(
                [](const Recording& r) { return r.onset() + r.at(kLevelOverSeconds) <= r.frames(); }, kHeardWithin))
                << "no deck was heard for " << kLevelOver.count() << " ms within " << kHeardWithin.count() << " s";
        else
            EXPECT_TRUE(waitForRecorded(kLevelOverSeconds))
                << "the recording did not reach " << kLevelOver.count() << " ms";
        const Recording heard = stopRecording();
        ASSERT_GT(heard.frames(), 0u);
        const double level = heard.rms(0, 0, heard.frames()) + heard.rms(1, 0, heard.frames());
        if (left) EXPECT_GT(level, 1e-2) << "a deck plays";
        else EXPECT_LT(level, 1e-4) << "nothing plays";
    }

    // Takes `end` and waits for the process; the time counts from just before `end`. `before`
    // names what was done earlier, for the table.
    template <typename End>
    void expectEndsWithin(State state, Road road, End end, const std::string& before = "") {
        const auto start = std::chrono::steady_clock::now();
        end();
        const auto status = program_->waitFor(3000ms);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(status.has_value()) << "still running 3 s after " << nameOf(road);
        std::cerr << "ended " << took.count() << " ms after " << nameOf(road) << " in state "
                  << nameOf(state) << "\n";
        endings().push_back({nameOf(state), before + nameOf(road), static_cast<long>(took.count()), *status});
        EXPECT_LE(took, kDeadline);
        EXPECT_EQ(*status, 0);
        const std::string text = log();
        EXPECT_NE(text.find("turnova: vuoti dell'uscita (underrun):"), std::string::npos)
            << "the program did not come back through main's end";
        expectNoSanitizerReport();
    }

    std::unique_ptr<DisplayProbe> display_;
    DisplayProbe::WindowId windowNumber_ = 0;
};

TEST_P(ProgramEnding, EndsPromptlyAndCleanly) {
    const auto [state, road] = GetParam();
    start();
    ASSERT_TRUE(display_->offersCloseBox(windowNumber_)) << "the window has no close box";
    enter(state);
    expectReached(state);
    if (HasFatalFailure()) return;

    if (road == Road::CloseBox) {
        expectEndsWithin(state, road, [&] { display_->pressCloseBox(windowNumber_); });
        return;
    }
    if (const int signal = signalOf(road)) {
        expectEndsWithin(state, road, [&] { ::kill(program_->pid(), signal); });
        EXPECT_NE(log().find(std::string("ricevuto SIG") + sigabbrev_np(signal) + ": il programma termina"), std::string::npos) << log();
        return;
    }
    focusAnotherWindow();
    if (HasFatalFailure()) return;
    if (state == State::Idle) {
        // No loop runs, so nothing reads Escape: the program goes on until its close box.
        xdo({"key", "Escape"});
        EXPECT_FALSE(program_->waitFor(1000ms).has_value()) << "Escape ended an idle program";
        if (!program_->running()) return;
        expectEndsWithin(state, Road::CloseBox, [&] { display_->pressCloseBox(windowNumber_); },
                         "Escape ignored, ");
        return;
    }
    expectEndsWithin(state, road, [&] { xdo({"key", "Escape"}); });
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<State, Road>>& info) {
    return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, ProgramEnding,
    ::testing::Combine(::testing::Values(State::Idle, State::OneDeck, State::NestedLoops,
                                         State::Doubling),
                       ::testing::Values(Road::Escape, Road::CloseBox, Road::Terminate)),
    caseName);

// The other two signals take the same road as SIGTERM; they are tried while both decks' loops run.
INSTANTIATE_TEST_SUITE_P(
    OtherSignals, ProgramEnding,
    ::testing::Combine(::testing::Values(State::NestedLoops), ::testing::Values(Road::Interrupt, Road::Hangup)),
    caseName);

}  // namespace
