/*
 * Drives an InputHub by hand, in the place of a gathering thread, and checks what HubMouse and
 * HubKeyboard make of it. The tests write motion, buttons and Escape into the shared hub, and each
 * device reads them back through readState once it has been acquired. Motion is used up by each
 * reader separately, buttons are read as they stand, and an Escape tap is kept for one read.
 */
#include "platform/input/input_hub.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/input/hub_devices.h"

namespace turnova::input {
namespace {

TEST(HubDevices, EachMouseReadsTheMotionSinceItsOwnPreviousRead) {
    auto hub = std::make_shared<InputHub>();
    HubMouse first(hub), second(hub);
    MouseState state;
    first.readState(state);
    EXPECT_EQ(state.x, 0) << "not acquired yet";
    hub->addMotion(4, 0, 0);  // before acquisition: not counted
    first.acquire();
    second.acquire();
    hub->addMotion(10, 2, 0);
    first.readState(state);
    EXPECT_EQ(state.x, 10);
    EXPECT_EQ(state.y, 2);
    hub->addMotion(-3, 0, 1);
    // Were this second acquire to move the mouse's starting point, the -3 just added would be
    // lost.
    first.acquire();  // again: harmless, keeps what gathered
    first.readState(state);
    EXPECT_EQ(state.x, -3);
    EXPECT_EQ(state.z, 1);
    // The second mouse has not read since it was acquired, so it gets 10 - 3 = 7.
    second.readState(state);
    EXPECT_EQ(state.x, 7);
    second.readState(state);
    EXPECT_EQ(state.x, 0);
}

TEST(HubDevices, ButtonsAreTheStateAtTheRead) {
    auto hub = std::make_shared<InputHub>();
    HubMouse mouse(hub);
    mouse.acquire();
    // Bit n is button n: 0b0101 sets buttons 0 and 2.
    hub->setButtons(0b0101);
    MouseState state;
    mouse.readState(state);
    EXPECT_NE(state.buttons[0], 0);
    EXPECT_EQ(state.buttons[1], 0);
    EXPECT_NE(state.buttons[2], 0);
    EXPECT_EQ(state.buttons[3], 0);
    hub->markVanished();
    mouse.readState(state);
    for (auto b : state.buttons) EXPECT_EQ(b, 0);
}

// One setEscape call and the read that follows it: down is the key's state, pressed tells of a
// press since the last call.
struct EscapeStep {
    bool down;
    bool pressed;
    bool expectRead;
};

TEST(HubDevices, EscapeReadsDownWhileHeldAndOnceAfterAQuickTap) {
    const EscapeStep steps[] = {
        {true, true, true},     // pressed
        {true, false, true},    // held
        {false, false, false},  // released
        {false, true, true},    // tapped between two reads
        {false, false, false},  // the tap is seen once only
    };
    auto hub = std::make_shared<InputHub>();
    HubKeyboard keyboard(hub);
    keyboard.acquire();
    KeyState state;
    for (const auto& step : steps) {
        hub->setEscape(step.down, step.pressed);
        keyboard.readState(state);
        EXPECT_EQ(state.keys[kKeyEscape] != 0, step.expectRead) << "down " << step.down << " pressed " << step.pressed;
    }
    // Escape is left held here, so the zero read below can come only from markVanished.
    hub->setEscape(true, true);
    hub->markVanished();
    keyboard.readState(state);
    EXPECT_EQ(state.keys[kKeyEscape], 0) << "a vanished source reads as no key down";
}

TEST(HubDevices, AnEscapeTapLongBeforeTheReadIsNotSeen) {
    // Pressed and released while no loop reads (no deck playing): the next play must not end
    // the program because of it.
    auto hub = std::make_shared<InputHub>();
    HubKeyboard keyboard(hub);
    keyboard.acquire();
    KeyState state;
    const auto now = std::chrono::steady_clock::now();
    for (auto [age, seen] : {std::pair{std::chrono::milliseconds(5), true},
                             {std::chrono::milliseconds(150), true},
                             {std::chrono::milliseconds(400), false},
                             {std::chrono::milliseconds(60000), false}}) {
        // The press is dated back by its age: one of 150 ms still counts, one of 400 ms does not.
        hub->setEscape(false, true, now - age);
        keyboard.readState(state);
        EXPECT_EQ(state.keys[kKeyEscape] != 0, seen) << "tapped " << age.count() << " ms before the read";
        keyboard.readState(state);
        EXPECT_EQ(state.keys[kKeyEscape], 0) << "seen once at most";
    }
}

}  // namespace
}  // namespace turnova::input
