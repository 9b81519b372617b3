// How the real program ends: Escape (read by a running loop, from another window's focus) and
// the close box (WM_DELETE_WINDOW, as a window manager sends it), in every state a user can
// leave it in. Each must end the process within 200 ms, with status 0 and through main's own end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <optional>
#include <thread>
#include <tuple>

#include "tests/e2e/display_probe.h"
#include "tests/e2e/recording.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/x_server.h"

using namespace turnova::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Left, top, width, height in twips from the client area (15 twips per pixel).
struct Place {
    int left, top, width, height;
};
constexpr Place kLeftFiles{3120, 120, 2655, 2430};
constexpr Place kLeftPlay{3120, 3000, 1335, 255};
constexpr Place kLeftDoubleVoice{600, 7920, 1935, 375};
constexpr Place kRightFiles{9480, 120, 2655, 2430};
constexpr Place kRightPlay{9480, 3000, 1335, 255};
constexpr Place kLeftRemixLamp{3480, 3600, 255, 255};
constexpr Place kRightRemixLamp{8640, 3600, 255, 255};
constexpr Place kLeftDoubleLamp{240, 7920, 255, 255};

constexpr unsigned long kBlack = 0x000000, kRed = 0xFF0000, kGreen = 0x00FF00;  // 0xRRGGBB
constexpr auto kDeadline = 200ms;

enum class State { Idle, OneDeck, NestedLoops, Doubling };
enum class Road { Escape, CloseBox };

const char* nameOf(State s) {
    switch (s) {
    case State::Idle: return "Idle";
    case State::OneDeck: return "OneDeck";
    case State::NestedLoops: return "NestedLoops";
    case State::Doubling: return "Doubling";
    }
    return "?";
}
const char* nameOf(Road r) { return r == Road::Escape ? "Escape" : "CloseBox"; }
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

class ProgramEnding : public ::testing::TestWithParam<std::tuple<State, Road>> {
protected:
    void SetUp() override {
        std::string why;
        x_ = XServer::start(why);
        ASSERT_TRUE(x_) << why;
        sound_ = SoundServer::start(why);
        ASSERT_TRUE(sound_) << why;
        char pattern[] = "/tmp/turnova-ending-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        fs::create_directory(dir_ + "/music");
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + dir_ +
                                    "/music/a.wav' synth 30 pinknoise vol 0.5 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        display_ = std::make_unique<DisplayProbe>(x_->display());
        ASSERT_TRUE(display_->open()) << "cannot open " << x_->display();
        environment_ = sound_->environment(x_->environment());
    }
    void TearDown() override {
        if (other_) other_->kill();
        if (program_) program_->kill();
        display_.reset();
        if (dir_.empty()) return;
        if (HasFailure()) std::cerr << "kept for a look: " << dir_ << "\n" << log();
        else fs::remove_all(dir_);
    }

    void startProgram() {
        std::string why;
        program_ = ChildProcess::start({TURNOVA_BINARY}, environment_, dir_ + "/music",
                                       dir_ + "/program.log", why);
        ASSERT_TRUE(program_) << why;
        int status = 0;
        const std::string out = captureOutput(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "TURNOVA by Dolvek"},
            environment_, status);
        ASSERT_EQ(status, 0) << "no window appeared";
        windowId_ = out.substr(0, out.find('\n'));
        window_ = std::stoul(windowId_);
        std::this_thread::sleep_for(500ms);
    }

    void xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = 0;
        captureOutput(argv, environment_, status);
        ASSERT_EQ(status, 0) << "xdotool " << args[0];
    }

    void click(const Place& p, int clicks = 1, double fy = 0.5) {
        const int x = (p.left + p.width * 3 / 10) / 15;
        const int y = static_cast<int>((p.top + p.height * fy) / 15);
        xdo({"mousemove", "--window", windowId_, std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(100ms);
        xdo({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
        std::this_thread::sleep_for(300ms);
    }
    // The folder holds one file: the first row of a list, about 10 px down. The left list
    // chooses on a double click, the right one on a single click.
    void chooseLeft() { click(kLeftFiles, 2, 150.0 / kLeftFiles.height); }
    void chooseRight() { click(kRightFiles, 1, 150.0 / kRightFiles.height); }

    std::optional<unsigned long> lamp(const Place& p) {
        return display_->pixel(window_, (p.left + p.width / 2) / 15, (p.top + p.height / 2) / 15);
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
        std::this_thread::sleep_for(500ms);
    }

    // The lamps and the sound show that the state was reached.
    void expectReached(State state) {
        const bool left = state != State::Idle;
        const bool right = state == State::NestedLoops;
        EXPECT_EQ(hex(lamp(kLeftRemixLamp)), hex(left ? kRed : kBlack)) << "left deck's lamps";
        EXPECT_EQ(hex(lamp(kRightRemixLamp)), hex(right ? kRed : kBlack)) << "right deck's lamps";
        EXPECT_EQ(hex(lamp(kLeftDoubleLamp)),
                  hex(state == State::Doubling ? kGreen : left ? kRed : kBlack))
            << "double voice lamp";
        std::string why;
        ASSERT_TRUE(sound_->startRecording(dir_ + "/heard.wav", why)) << why;
        std::this_thread::sleep_for(500ms);
        sound_->stopRecording();
        const Recording heard = Recording::read(dir_ + "/heard.wav", why);
        ASSERT_GT(heard.frames(), 0u) << why;
        const double level = heard.rms(0, 0, heard.frames()) + heard.rms(1, 0, heard.frames());
        if (left) EXPECT_GT(level, 1e-2) << "a deck plays";
        else EXPECT_LT(level, 1e-4) << "nothing plays";
    }

    // Gives the focus to another program's window, with the pointer inside it.
    void focusAnotherWindow() {
        std::string why;
        other_ = ChildProcess::start({"xmessage", "-name", "altro", "altro"}, environment_, dir_,
                                     dir_ + "/xmessage.log", why);
        ASSERT_TRUE(other_) << why;
        int status = 0;
        const std::string out = captureOutput({"xdotool", "search", "--sync", "--name", "altro"},
                                              environment_, status);
        ASSERT_EQ(status, 0) << "xmessage's window did not appear";
        const std::string id = out.substr(0, out.find('\n'));
        xdo({"mousemove", "--window", id, "5", "5"});
        xdo({"windowfocus", "--sync", id});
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
        EXPECT_NE(text.find("turnova: output underruns:"), std::string::npos)
            << "the program did not come back through main's end";
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos);
        EXPECT_EQ(text.find("runtime error"), std::string::npos);
    }

    std::string log() const {
        std::ifstream in(dir_ + "/program.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<XServer> x_;
    std::unique_ptr<SoundServer> sound_;
    std::unique_ptr<DisplayProbe> display_;
    std::unique_ptr<ChildProcess> program_;
    std::unique_ptr<ChildProcess> other_;
    std::vector<std::string> environment_;
    std::string dir_;
    std::string windowId_;
    DisplayProbe::WindowId window_ = 0;
};

TEST_P(ProgramEnding, EndsPromptlyAndCleanly) {
    const auto [state, road] = GetParam();
    startProgram();
    ASSERT_TRUE(display_->offersCloseBox(window_)) << "the window has no close box";
    enter(state);
    expectReached(state);
    if (HasFatalFailure()) return;

    if (road == Road::CloseBox) {
        expectEndsWithin(state, road, [&] { display_->pressCloseBox(window_); });
        return;
    }
    focusAnotherWindow();
    if (HasFatalFailure()) return;
    if (state == State::Idle) {
        // No loop runs, so nothing reads Escape: the program goes on until its close box.
        xdo({"key", "Escape"});
        EXPECT_FALSE(program_->waitFor(1000ms).has_value()) << "Escape ended an idle program";
        if (!program_->running()) return;
        expectEndsWithin(state, Road::CloseBox, [&] { display_->pressCloseBox(window_); },
                         "Escape ignored, ");
        return;
    }
    expectEndsWithin(state, road, [&] { xdo({"key", "Escape"}); });
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, ProgramEnding,
    ::testing::Combine(::testing::Values(State::Idle, State::OneDeck, State::NestedLoops,
                                         State::Doubling),
                       ::testing::Values(Road::Escape, Road::CloseBox)),
    [](const ::testing::TestParamInfo<std::tuple<State, Road>>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
    });

}  // namespace
