#include "platform/input/libinput_gatherer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/input/hub_devices.h"
#include "tests/input/input_pace.h"
#include "tests/support/wait_until.h"
#include "tests/support/wave_fixture.h"
#include "tests/vm/virtual_device.h"

namespace turnova::input {
namespace {

namespace fs = std::filesystem;
using test::kLookEvery;
using test::kPassedOnWithin;
using test::VirtualDevice;
using test::waitUntil;

using TempDir = test::FixtureDir;

struct UnusableCase {
    const char* name;
    // Gets the temporary directory, while open is given its "input" subfolder: a case that does
    // nothing leaves that folder missing.
    std::function<void(const std::string& dir)> prepare;
    const char* reasonContains;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class LibinputUnusable : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(LibinputUnusable, OpenFailsWithTheReason) {
    TempDir dir;
    GetParam().prepare(dir.path());
    std::string why;
    auto gatherer = LibinputGatherer::open({"", dir.path() + "/input"}, std::make_shared<InputHub>(), why);
    EXPECT_FALSE(gatherer);
    EXPECT_NE(why.find(GetParam().reasonContains), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibinputUnusable,
    ::testing::Values(UnusableCase{"missing_directory", [](const std::string&) {}, "input: non esiste"},
                      UnusableCase{"empty_directory", [](const std::string& d) { fs::create_directory(d + "/input"); },
                                   "nessun dispositivo evento"},
                      UnusableCase{"not_an_event_device",
                                   [](const std::string& d) {
                                       fs::create_directory(d + "/input");
                                       std::ofstream(d + "/input/event0") << "plain file";
                                   },
                                   "libinput non riconosce nessuno"}),
    [](const auto& info) { return std::string(info.param.name); });

// udev's daemon sets a new node's owner and mode a moment after it appears, and the emulator
// the real-kernel tests run in is slow: a device is waited for this long.
constexpr auto kDeviceSettles = std::chrono::seconds(30);

// Real kernel devices, where the machine offers /dev/uinput (the tests on a real kernel do):
// motion, Escape and nothing else of a keyboard, a device plugged in later, a touchpad, and a
// device unplugged. Through udev's seat where its daemon runs, else a folder of the test's own.
TEST(LibinputUinput, MiceTouchpadsAndKeyboardsThatComeAndGo) {
    const int probe = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "/dev/uinput: " << std::strerror(errno) << "; no real event device tried";
    ::close(probe);

    std::string why;
    auto keyboard = VirtualDevice::make(VirtualDevice::Kind::Keyboard, kDeviceSettles, why);
    ASSERT_TRUE(keyboard) << why;
    ASSERT_FALSE(keyboard->node().empty()) << "the uinput device's event node is unknown";
    TempDir dir;
    const bool udev = ::access("/run/udev/control", F_OK) == 0;
    const auto link = [&](const VirtualDevice& device) {
        if (!udev) fs::create_symlink(device.node(), dir.path() + "/" + fs::path(device.node()).filename().string());
    };
    link(*keyboard);
    ASSERT_TRUE(waitUntil(
        [&] {
            const int fd = ::open(keyboard->node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        },
        kDeviceSettles, kLookEvery))
        << keyboard->node() << " never opened: " << std::strerror(errno);

    auto hub = std::make_shared<InputHub>();
    auto gatherer = LibinputGatherer::open({udev ? "seat0" : "", dir.path()}, hub, why);
    ASSERT_TRUE(gatherer) << "a keyboard alone is enough to start: " << why;
    HubMouse mouse(hub);
    HubKeyboard keys(hub);
    mouse.acquire();
    keys.acquire();
    MouseState m;
    KeyState k;

    ASSERT_TRUE(keyboard->press(KEY_A, true) && keyboard->press(KEY_ESC, true));
    EXPECT_TRUE(waitUntil([&] {
        keys.readState(k);
        return k.keys[kKeyEscape] != 0;
    }, kDeviceSettles, kLookEvery));
    for (int i = 0; i < 256; ++i) {
        if (i == kKeyEscape) continue;
        EXPECT_EQ(k.keys[i], 0) << "key " << i;
    }
    ASSERT_TRUE(keyboard->press(KEY_ESC, false) && keyboard->press(KEY_A, false));

    auto plugged = VirtualDevice::make(VirtualDevice::Kind::Mouse, kDeviceSettles, why);
    ASSERT_TRUE(plugged) << why;
    link(*plugged);
    std::int64_t x = 0;
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        if (x != 0) return true;
        plugged->moveBy(1);
        return false;
    }, kDeviceSettles, kLookEvery)) << "the mouse plugged in later is taken up";
    mouse.readState(m);
    x = 0;
    for (int v : {5, -3, 12}) ASSERT_TRUE(plugged->moveBy(v));
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        return x == 14;
    }, kPassedOnWithin, kLookEvery)) << "a mouse moves its own counts, summed: " << x;

    auto touchpad = VirtualDevice::make(VirtualDevice::Kind::Clickpad, kDeviceSettles, why);
    ASSERT_TRUE(touchpad) << why;
    link(*touchpad);
    // One finger swiped 30 mm to the right, in 1 mm steps, and lifted: a 1000 dpi mouse would
    // move 30 mm × 1000 / 25.4 = 1181 counts; libinput holds back the first millimetres of a
    // stroke and smooths the rest, so the motion that comes through is a part of it.
    constexpr int kSwipeMm = 30;
    constexpr double kMouseCountsForSwipe = kSwipeMm * 1000 / 25.4;
    constexpr int kSwipeFromMm = 20;
    // At a finger's pace: libinput takes strokes faster than a hand's as jumps.
    const auto swipe = [&] { EXPECT_TRUE(touchpad->swipeRight(kSwipeFromMm, kSwipeMm)); };
    x = 0;
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        if (x > 0) return true;
        swipe();
        return false;
    }, kDeviceSettles, kLookEvery)) << "the touchpad is taken up and a swipe moves";
    mouse.readState(m);
    x = 0;
    swipe();
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        return x > kMouseCountsForSwipe / 2;
    }, kPassedOnWithin, kLookEvery))
        << "a swipe moves about as far as a mouse would: " << x << " of " << kMouseCountsForSwipe;
    EXPECT_LT(x, kMouseCountsForSwipe * 1.5) << "in a mouse's units, not the touchpad's own";

    ASSERT_TRUE(plugged->press(BTN_LEFT, true));
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        return m.buttons[0] != 0;
    }, kPassedOnWithin, kLookEvery));
    if (!udev) fs::remove(dir.path() + "/" + fs::path(plugged->node()).filename().string());
    plugged.reset();
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        return m.buttons[0] == 0;
    }, kDeviceSettles, kLookEvery)) << "an unplugged mouse lets go of its button";
}

}  // namespace
}  // namespace turnova::input
