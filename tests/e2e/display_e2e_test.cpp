// The real program as a native Wayland client of a private weston (drawn into the test's private
// X server, see tests/support/wayland_compositor.h): its window's fixed size and scale, a box's
// parent; and a display that goes away under a playing deck, on Wayland and on X11, which must
// end the set as SIGTERM does.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/real_program.h"
#include "tests/support/wayland_compositor.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;

namespace {

constexpr int kScale = 2;  // the compositor's output scale
// The window's fixed client size, in pixels.
constexpr int kClientWidth = 826;
constexpr int kClientHeight = 621;
// Qt's own frame on Wayland, where the compositor draws none (its "bradient" decoration, as
// qtwayland's source gives it): 3 pixels at the sides and the foot, 30 on top, and 18-pixel
// buttons 5 apart, 8 from the right edge: close, maximize, minimize from the right.
constexpr int kFrameSide = 3;
constexpr int kFrameTop = 30;
constexpr int kFrameWidth = kClientWidth + 2 * kFrameSide;
constexpr int kFrameHeight = kClientHeight + kFrameTop + kFrameSide;
constexpr int kMaximizeMiddleX = kFrameWidth - 8 - 18 - 5 - 18 / 2;
constexpr int kButtonMiddleY = kFrameTop / 2;

constexpr unsigned long kBlack = 0x000000, kRed = 0xFF0000;  // a lamp off, and the Remix lamp on
// How long the window, a lamp or a protocol message may take to show once asked for.
constexpr auto kShownWithin = 10s;
// How long a deck's sound may take to reach the recording once its lamps show.
constexpr auto kHeardWithin = 5s;
// Past this after the display went, the program hangs: the fade and the stream's drain take at
// most 150 ms, Qt sees a dead connection at once.
constexpr auto kEndedWithin = 3s;
// How long the recording must show the deck before its display is taken away.
constexpr double kPlayedSeconds = 1.0;
// The recording's last stretch that must be quiet once the program has ended.
constexpr double kQuietTailSeconds = 0.3;

enum class Platform { Wayland, X11 };
const char* nameOf(Platform p) { return p == Platform::Wayland ? "Wayland" : "X11"; }

class DisplayE2E : public RealProgram {
protected:
    void setUpCompositor() {
        // The compositor's X window holds the output at twice its size.
        setUpServers("display", 1800, 1400);
        if (::testing::Test::HasFatalFailure()) return;
        std::string why;
        // One pixel of room each way: the window's frame starts at the output's top left.
        compositor_ = WaylandCompositor::start(x_->environment(), kFrameWidth + 1, kFrameHeight + 1, kScale, why);
        ASSERT_TRUE(compositor_) << why;
        westonWindow_ = std::stoul(compositor_->xWindow());
    }

    // Starts the program as the compositor's client, Wayland's protocol written to its log (the
    // test reads there when the program has taken the pointer's moves and clicks), and waits until
    // its window shows.
    void startOnWayland() {
        std::vector<std::string> environment = compositor_->clientEnvironment(environment_);
        setVariable(environment, "WAYLAND_DEBUG=client");
        std::string why;
        program_ = ChildProcess::start({TURNOVA_BINARY}, environment, music_, dir_ + "/program.log", why);
        ASSERT_TRUE(program_) << why;
        const Pixel left = middleOf(kLeftRemixLamp), right = middleOf(kRightRemixLamp);
        ASSERT_TRUE(waitUntil([&] { return shown(left.x, left.y) == kBlack && shown(right.x, right.y) == kBlack; },
                              kShownWithin))
            << "the window did not show in the compositor's output";
    }

    // The pixel the output shows at (x, y) of the window's client area.
    std::optional<unsigned long> shown(int x, int y) {
        return driver_->screen().pixel(westonWindow_, (kFrameSide + x) * kScale, (kFrameTop + y) * kScale);
    }

    // Clicks at (x, y) of the window's frame, once the program has the pointer there, and waits
    // until it has taken the clicks. The pointer first goes to the output's corner: weston's X11
    // back end starts it there and takes every later move from it, so the last move always reaches
    // the program.
    void clickFrame(int x, int y, int clicks = 1) {
        const std::string w = compositor_->xWindow();
        const std::size_t before = log().size();
        xdo({"mousemove", "--window", w, "0", "0", "mousemove", "--window", w, std::to_string(x * kScale),
             std::to_string(y * kScale)});
        const std::string at = std::to_string(x) + R"(\.0+, )" + std::to_string(y) + R"(\.0+\))";
        ASSERT_FALSE(waitForLogged(R"(wl_pointer@\d+\.(enter\(\d+, wl_surface@\d+, |motion\(\d+, ))" + at, before).empty())
            << "the pointer did not reach the program's window at " << x << ", " << y;
        const std::size_t pointed = logged_.size();
        xdo({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
        const std::string released = R"(wl_pointer@\d+\.button\(\d+, \d+, 272, 0\))";
        std::string all = released;
        for (int i = 1; i < clicks; ++i) all += R"([\s\S]*)" + released;
        ASSERT_FALSE(waitForLogged(all, pointed).empty()) << "the program did not take the clicks at " << x << ", " << y;
    }
    void clickClient(int x, int y, int clicks = 1) { clickFrame(kFrameSide + x, kFrameTop + y, clicks); }
    void clickControl(const Place& p, int clicks = 1) {
        const Pixel middle = middleOf(p);
        clickClient(middle.x, middle.y, clicks);
    }

    // libwayland names an object wl_surface@16 up to 1.22 (Debian 12) and wl_surface#16 from 1.23
    // (Debian 13), which also puts the queue's name before each line: the log is read in the
    // first spelling.
    inline static const std::regex kObjectNumber{R"(#(\d))"};

    // Waits until the log holds `pattern` (a regular expression); its first match's groups.
    std::smatch waitForLogged(const std::string& pattern, std::size_t from = 0) {
        const std::regex re(pattern);
        std::smatch found;
        waitUntil(
            [&] {
                logged_ = std::regex_replace(log(), kObjectNumber, "@$1");
                return std::regex_search(logged_.cbegin() + static_cast<std::ptrdiff_t>(std::min(from, logged_.size())),
                                         logged_.cend(), found, re);
            },
            kShownWithin, 50ms);
        return found;
    }

    std::unique_ptr<WaylandCompositor> compositor_;
    unsigned long westonWindow_ = 0;
    std::string logged_;  // what waitForLogged() last read; its matches point into it
};

class WaylandWindow : public ::testing::Test, protected DisplayE2E {
protected:
    void SetUp() override { setUpCompositor(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << log() << (compositor_ ? compositor_->log() : "");
        tearDownServers(HasFailure());
        compositor_.reset();
    }
};

// Read off the protocol the program speaks: a native xdg-shell window titled as the program, its
// size fixed (the minimum is the maximum), its buffers at the output's scale, a box that names the
// window as its parent and closes with Return, and the window's size kept when its frame's
// maximize button is pressed.
TEST_F(WaylandWindow, IsNativeFixedAtTheOutputsScaleAndParentsItsBoxes) {
    startOnWayland();
    if (HasFatalFailure()) return;
    const std::smatch title = waitForLogged(R"(-> xdg_toplevel@(\d+)\.set_title\("TURNOVA by Dolvek"\))");
    ASSERT_FALSE(title.empty()) << "no xdg-shell window titled as the program";
    const std::string window = title[1];
    const std::string frameBuffer =
        ", " + std::to_string(kFrameWidth * kScale) + ", " + std::to_string(kFrameHeight * kScale) + ", ";
    EXPECT_FALSE(waitForLogged(R"(-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@\d+, \d+)" + frameBuffer).empty())
        << "no buffer of the frame's size at scale " << kScale;
    const std::string text = logged_;
    const std::string size = "(" + std::to_string(kClientWidth) + ", " + std::to_string(kClientHeight) + ")";
    EXPECT_NE(text.find("xdg_toplevel@" + window + ".set_min_size" + size), std::string::npos) << "minimum size";
    EXPECT_NE(text.find("xdg_toplevel@" + window + ".set_max_size" + size), std::string::npos) << "maximum size";
    EXPECT_NE(text.find(".set_buffer_scale(" + std::to_string(kScale) + ")"), std::string::npos);

    // Play with no file chosen says so in a box, which must be the window's, and which has the
    // keyboard: Return closes it.
    const std::size_t beforeBox = logged_.size();
    clickControl(kLeftPlay);
    if (HasFatalFailure()) return;
    const std::smatch parent = waitForLogged(R"(-> xdg_toplevel@(\d+)\.set_parent\(xdg_toplevel@(\d+)\))", beforeBox);
    ASSERT_FALSE(parent.empty()) << "no box came up, or it has no parent";
    EXPECT_EQ(parent[2].str(), window) << "the box's parent is not the program's window";
    const std::string box = parent[1];
    // Return goes where the keyboard is: the box's surface, once the compositor has given it the
    // focus (on a loaded machine, a moment after the box was made).
    const std::smatch boxSurface = waitForLogged(R"(get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)\n[^\n]*-> xdg_surface@\1\.get_toplevel\(new id xdg_toplevel@)" + box + R"(\))");
    ASSERT_FALSE(boxSurface.empty()) << "the box's surface is not in the log";
    ASSERT_FALSE(waitForLogged(R"(wl_keyboard@\d+\.enter\(\d+, wl_surface@)" + boxSurface[2].str() + ",", beforeBox).empty())
        << "the box never had the keyboard";
    xdo({"key", "Return"});
    EXPECT_FALSE(waitForLogged(R"(-> xdg_toplevel@)" + box + R"(\.destroy\(\))", beforeBox).empty())
        << "Return did not close the box";

    const std::size_t beforeMaximize = logged_.size();
    clickFrame(kMaximizeMiddleX, kButtonMiddleY);
    if (HasFatalFailure()) return;
    // Qt's frame offers the button whatever the window's flags say, and asks for the state; the
    // compositor answers with its output's size, one pixel more each way than the window's frame.
    const std::smatch asked = waitForLogged(R"(-> xdg_toplevel@)" + window + R"(\.set_maximized\(\))", beforeMaximize);
    ASSERT_FALSE(asked.empty()) << "the maximize button's click did not reach the program";
    const std::smatch answered = waitForLogged(R"(-> xdg_surface@\d+\.ack_configure)", beforeMaximize);
    ASSERT_FALSE(answered.empty()) << "the program did not take the compositor's answer";
    // Where Qt takes the maximized size for a moment (6.8), the window gives it back: the size it
    // shows last is its own. (Its buffers come from a pool, so the last one made need not be the
    // one it shows: the pixels below tell that.)
    const std::string frame = std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight);
    const std::regex geometry(R"(set_window_geometry\((\d+), (\d+), (\d+), (\d+)\))");
    const auto lastGeometry = [&] {
        const std::string after = logged_.substr(std::min(beforeMaximize, logged_.size()));
        std::smatch lastMatch;
        for (auto it = std::sregex_iterator(after.begin(), after.end(), geometry); it != std::sregex_iterator(); ++it)
            lastMatch = *it;
        return lastMatch.empty() ? std::string() : lastMatch[3].str() + "x" + lastMatch[4].str();
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            logged_ = std::regex_replace(log(), kObjectNumber, "@$1");
            const std::string shownLast = lastGeometry();
            return shownLast.empty() || shownLast == frame;
        },
        kShownWithin, 50ms))
        << "the window's size changed on maximize: " << lastGeometry();
    // The right deck's lamps, off, where they were: the window's content has not moved.
    const Pixel lamp = middleOf(kRightRemixLamp);
    EXPECT_TRUE(waitUntil([&] { return shown(lamp.x, lamp.y) == kBlack; }, kShownWithin))
        << "the window's controls moved";

    expectNoSanitizerReport();
}

class DisplayGone : public ::testing::TestWithParam<Platform>, protected DisplayE2E {
protected:
    void SetUp() override {
        if (GetParam() == Platform::Wayland)
            setUpCompositor();
        else
            setUpServers("display");
        if (HasFatalFailure()) return;
        makeFixture("a.wav", "synth 30 sine 440 vol 0.5");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << log() << (compositor_ ? compositor_->log() : "");
        tearDownServers(HasFailure());
        compositor_.reset();
    }
};

// The compositor killed, or the X server ended, while a deck plays: the fade is heard to its end,
// the closing lines are written after a line that names the display, and the status is 1.
TEST_P(DisplayGone, UnderAPlayingDeckEndsTheSetAsSigtermDoes) {
    std::string display;
    if (GetParam() == Platform::Wayland) {
        startOnWayland();
        if (HasFatalFailure()) return;
        // The folder's one file, the left list's first row, chosen on a double click.
        clickClient(toPixels(kLeftFileList.left) + 20, toPixels(kLeftFileList.top) + 10, 2);
        if (HasFatalFailure()) return;
        // Recorded from before the play: through PipeWire's pulse server, a recording begun while
        // the program's stream ran held only its last 40 to 70 ms once that stream had gone.
        record();
        clickControl(kLeftPlay);
        if (HasFatalFailure()) return;
        const Pixel lamp = middleOf(kLeftRemixLamp);
        ASSERT_TRUE(waitUntil([&] { return shown(lamp.x, lamp.y) == kRed; }, kShownWithin))
            << "the left deck does not play";
        display = "Wayland \"" + compositor_->socketPath() + "\"";
    } else {
        startProgram();
        if (HasFatalFailure()) return;
        clickRow(kLeftFileList, 0, 2);
        record();
        click(kLeftPlay);
        ASSERT_TRUE(waitForLamp(kLeftRemixLamp, kRed, kShownWithin)) << "the left deck does not play";
        display = "X \"" + x_->display() + "\"";
    }
    ASSERT_TRUE(waitForHeard([](const Recording& r) { return r.onset() + r.at(kPlayedSeconds) <= r.frames(); },
                             kHeardWithin))
        << "the deck was not heard";

    const auto start = std::chrono::steady_clock::now();
    if (GetParam() == Platform::Wayland) {
        compositor_->kill();
    } else {
        driver_.reset();  // the test's own connection, which would die with the server
        x_.reset();
    }
    const std::optional<int> status = program_->waitFor(kEndedWithin);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(status.has_value()) << "still running " << kEndedWithin.count() << " s after the display went";
    std::cerr << nameOf(GetParam()) << ": ended " << took.count() << " ms after the display went, status " << *status
              << "\n";
    EXPECT_EQ(*status, 1);
    const std::string text = log();
    const std::size_t lost = text.find("turnova: il display " + display + " non c'è più");
    EXPECT_NE(lost, std::string::npos) << "no line names the display that went";
    const std::size_t closing = text.find("turnova: vuoti dell'uscita (underrun):");
    EXPECT_NE(closing, std::string::npos) << "the program did not come back through main's end";
    EXPECT_LT(lost, closing) << "the display's line comes before the closing lines";
    EXPECT_NE(text.find("turnova: passate del ciclo di controllo:"), std::string::npos);

    EXPECT_TRUE(waitForHeard([](const Recording& r) { return lastTone(r, kLeftHz, kQuietTailSeconds) < kToneHeard; },
                             kHeardWithin))
        << "the deck is still heard after the program's end";
    expectEndHeardWhole(stopRecording());
    expectNoSanitizerReport();
}

INSTANTIATE_TEST_SUITE_P(BothPlatforms, DisplayGone, ::testing::Values(Platform::Wayland, Platform::X11),
                         [](const ::testing::TestParamInfo<Platform>& info) { return std::string(nameOf(info.param)); });

}  // namespace
