/*
 * Drives a real X server with xdotool and checks what comes out of the hub's mouse and keyboard
 * once XInput2Gatherer has fed it. The path is the same throughout: xdotool makes the server emit
 * events, the gatherer passes them to an InputHub, and HubMouse or HubKeyboard read them from
 * there. Events arrive on their own time, so the tests poll with a limit or send a sentinel button
 * press and read until it shows. The fixture shares one server among the tests of a suite, so each
 * test must release the keys and buttons it presses; the tests on a lost or unreachable server
 * stay outside the fixture.
 */
#include "platform/input/xinput2_gatherer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/hub_devices.h"
#include "tests/input/input_pace.h"
#include "tests/input/focused_window.h"
#include "tests/support/wait_until.h"
#include "tests/support/x_server.h"

namespace turnova::input {
namespace {

using test::kLookEvery;
using test::kPassedOnWithin;
using test::waitUntil;
using test::XServer;

constexpr int kWidth = 1024;  // pixels
constexpr int kHeight = 768;  // pixels
// One number for two uses: the button xdotool presses and the index read in MouseState.
constexpr int kSentinelButton = 2;  // middle: buttons[2]

class XInput2Gathering : public ::testing::Test {
protected:
    // Starts the server once per suite, as a raw static pointer that TearDownTestSuite deletes and
    // clears. A failure is only noted here; SetUp then fails each test with the reason.
    static void SetUpTestSuite() {
        std::string why;
        server_ = XServer::start(why, kWidth, kHeight).release();
        if (!server_) startFailure_ = why;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server_) << startFailure_;
        hub_ = std::make_shared<InputHub>();
        std::string why;
        gatherer_ = XInput2Gatherer::open(server_->display(), hub_, why);
        ASSERT_TRUE(gatherer_) << why;
        mouse_ = std::make_unique<HubMouse>(hub_);
        keyboard_ = std::make_unique<HubKeyboard>(hub_);
    }

    // A failed ASSERT ends only this helper; the test carries on with the failure recorded.
    void xdotool(const std::vector<std::string>& args) { ASSERT_EQ(server_->xdotool(args), 0) << args[0]; }

    // Motion read from now until every event sent before has been gathered: events are handled
    // in order, so once the sentinel button's press is seen everything before it has arrived.
    Motion motionUntilSettled() {
        mouse_->acquire();
        Motion sum;
        MouseState state;
        // Adds up every read, because the motion may arrive spread over several of them.
        auto add = [&] {
            mouse_->readState(state);
            sum.x += state.x;
            sum.y += state.y;
            sum.z += state.z;
        };
        xdotool({"mousedown", std::to_string(kSentinelButton)});
        EXPECT_TRUE(waitUntil([&] {
            add();
            return state.buttons[kSentinelButton] != 0;
        }, kPassedOnWithin, kLookEvery)) << "the sentinel press never arrived";
        add();
        xdotool({"mouseup", std::to_string(kSentinelButton)});
        // The release is awaited too: a button still down would let the next call take this press
        // for its own sentinel and stop too early.
        EXPECT_TRUE(waitUntil([&] {
            add();
            return state.buttons[kSentinelButton] == 0;
        }, kPassedOnWithin, kLookEvery));
        return sum;
    }

    // Also fails the test if any of the other 255 keys reads as down, so each look at Escape
    // checks the whole keyboard.
    bool escapeRead() {
        KeyState state;
        keyboard_->readState(state);
        for (int i = 0; i < 256; ++i)
            if (i != kKeyEscape && state.keys[i] != 0) ADD_FAILURE() << "key " << i << " reads as down";
        return state.keys[kKeyEscape] != 0;
    }

    static XServer* server_;
    static std::string startFailure_;
    std::shared_ptr<InputHub> hub_;
    std::unique_ptr<XInput2Gatherer> gatherer_;
    std::unique_ptr<HubMouse> mouse_;
    std::unique_ptr<HubKeyboard> keyboard_;
};

XServer* XInput2Gathering::server_ = nullptr;
std::string XInput2Gathering::startFailure_;

struct Move {
    int dx, dy;
};

// The expected values are the sums of the moves sent, not the distance the pointer travels on the
// screen.
struct MoveCase {
    const char* name;
    int startX, startY;  // pixels, absolute
    std::vector<Move> moves;
    int expectX, expectY;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class XInput2RelativeMoves : public XInput2Gathering, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(XInput2RelativeMoves, SumToTheMotionSent) {
    const MoveCase& c = GetParam();
    xdotool({"mousemove", std::to_string(c.startX), std::to_string(c.startY)});
    // The result is dropped on purpose: this waits until the pointer is at its start, so that the
    // next sum holds only the relative moves.
    motionUntilSettled();
    // The "--" ends xdotool's options; without it a move of -7 would be read as a flag.
    for (const Move& m : c.moves) xdotool({"mousemove_relative", "--", std::to_string(m.dx), std::to_string(m.dy)});
    const Motion sum = motionUntilSettled();
    EXPECT_EQ(sum.x, c.expectX);
    EXPECT_EQ(sum.y, c.expectY);
}

// At the edges the pointer cannot follow, yet the motion must count in full: from x = 1023, the
// last column, two pushes of 40 give 80. Moves back cancel out: 50 - 80 + 1 = -29.
INSTANTIATE_TEST_SUITE_P(
    Table, XInput2RelativeMoves,
    ::testing::Values(MoveCase{"right", 500, 400, {{10, 0}, {25, 0}}, 35, 0},
                      MoveCase{"left_and_up", 500, 400, {{-7, -3}, {-20, 0}}, -27, -3},
                      MoveCase{"back_and_forth", 500, 400, {{50, 5}, {-80, -5}, {1, 0}}, -29, 0},
                      MoveCase{"pushing_at_the_right_edge", kWidth - 1, 400, {{40, 0}, {40, 0}}, 80, 0},
                      MoveCase{"pushing_at_the_left_edge", 0, 400, {{-15, 0}, {-15, 0}, {-15, 0}}, -45, 0},
                      MoveCase{"along_the_bottom_edge", 500, kHeight - 1, {{-12, 30}, {12, 30}}, 0, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XInput2Gathering, AbsoluteMovesMakeNoJump) {
    // Acquired before the absolute moves, so that a jump they caused would be counted in the sum.
    mouse_->acquire();
    xdotool({"mousemove", "10", "10"});
    xdotool({"mousemove", std::to_string(kWidth - 10), std::to_string(kHeight - 10)});
    xdotool({"mousemove_relative", "--", "3", "0"});
    const Motion sum = motionUntilSettled();
    EXPECT_EQ(sum.x, 3) << "only the relative move counts";
    EXPECT_EQ(sum.y, 0);
}

TEST_F(XInput2Gathering, WheelCountsNotchesAwayFromTheUser) {
    mouse_->acquire();
    // X reports the wheel as buttons, 4 for up and 5 for down: three notches up and one down give
    // 3 - 1 = 2, one unit for each notch.
    xdotool({"click", "--repeat", "3", "4"});
    xdotool({"click", "5"});
    EXPECT_EQ(motionUntilSettled().z, 2);
}

TEST_F(XInput2Gathering, EscapeDownAndUpWhileAnotherWindowHasTheFocus) {
    // Holds the focus for the whole test, so the keys below reach the gatherer although they are
    // meant for another window.
    test::FocusedWindow other(server_->display());
    ASSERT_TRUE(other.hasFocus());
    keyboard_->acquire();
    EXPECT_FALSE(escapeRead());

    xdotool({"keydown", "a"});
    // Used as a barrier, its sum unused: once the sentinel has come through, the key sent before
    // it has too, and the read below is not merely early.
    motionUntilSettled();
    EXPECT_FALSE(escapeRead()) << "another key is not Escape";
    xdotool({"keyup", "a"});

    xdotool({"keydown", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return escapeRead(); }, kPassedOnWithin, kLookEvery));
    motionUntilSettled();
    EXPECT_TRUE(escapeRead()) << "still held";
    xdotool({"keyup", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !escapeRead(); }, kPassedOnWithin, kLookEvery));

    // Press and release both happen before the next read. The press must be kept for one read, or
    // a short tap would be lost.
    xdotool({"key", "Escape"});
    motionUntilSettled();
    EXPECT_TRUE(escapeRead()) << "a quick tap between two reads is seen";
    EXPECT_FALSE(escapeRead()) << "and seen once";
    EXPECT_TRUE(other.hasFocus());
}

TEST_F(XInput2Gathering, EscapeHeldAtStartComesFromTheKeymap) {
    xdotool({"keydown", "Escape"});
    // A second hub and gatherer, opened after the key went down. They never get a press event for
    // it, so the state can only come from asking the server at the start.
    auto hub = std::make_shared<InputHub>();
    std::string why;
    auto gatherer = XInput2Gatherer::open(server_->display(), hub, why);
    ASSERT_TRUE(gatherer) << why;
    HubKeyboard keyboard(hub);
    keyboard.acquire();
    KeyState state;
    keyboard.readState(state);
    EXPECT_NE(state.keys[kKeyEscape], 0);
    // Also needed for the tests that follow: the server is shared, and a key left down would still
    // be down for them.
    xdotool({"keyup", "Escape"});
    EXPECT_TRUE(waitUntil([&] {
        keyboard.readState(state);
        return state.keys[kKeyEscape] == 0;
    }, kPassedOnWithin, kLookEvery));
}

TEST(XInput2Connection, ALostServerLeavesTheDevicesStillAndTheProgramRunning) {
    std::string why;
    // A server of its own, because this test takes it down midway.
    auto server = XServer::start(why);
    ASSERT_TRUE(server) << why;
    auto hub = std::make_shared<InputHub>();
    auto gatherer = XInput2Gatherer::open(server->display(), hub, why);
    ASSERT_TRUE(gatherer) << why;
    HubKeyboard keyboard(hub);
    keyboard.acquire();
    ASSERT_EQ(server->xdotool({"keydown", "Escape"}), 0);
    KeyState state;
    ASSERT_TRUE(waitUntil([&] {
        keyboard.readState(state);
        return state.keys[kKeyEscape] != 0;
    }, kPassedOnWithin, kLookEvery));
    // The server goes while Escape is held, so no release event will ever come; the key must still
    // read as up, or it would stay pressed for good.
    server.reset();
    EXPECT_TRUE(waitUntil([&] {
        keyboard.readState(state);
        return state.keys[kKeyEscape] == 0;
    }, kPassedOnWithin, kLookEvery));
    // Closing a gatherer whose connection is already lost must return normally too.
    gatherer.reset();
}

TEST(XInput2Open, UnreachableDisplayIsRefusedWithTheReason) {
    std::string why;
    // No server is expected on this display number. The refusal is an empty result, with the
    // display's name in the reason.
    EXPECT_FALSE(XInput2Gatherer::open(":4093", std::make_shared<InputHub>(), why));
    EXPECT_NE(why.find(":4093"), std::string::npos) << why;
}

}  // namespace
}  // namespace turnova::input
