#include "platform/input/libinput_gatherer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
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

namespace turnova::input {
namespace {

namespace fs = std::filesystem;
using test::kLookEvery;
using test::kPassedOnWithin;
using test::waitUntil;

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/turnova-libinput-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct UnusableCase {
    const char* name;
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

// A virtual device made through /dev/uinput.
class VirtualDevice {
public:
    using Describe = std::function<void(libevdev*)>;
    static std::unique_ptr<VirtualDevice> create(const char* name, const Describe& describe, std::string& why) {
        auto device = std::unique_ptr<VirtualDevice>(new VirtualDevice);
        device->evdev_ = libevdev_new();
        libevdev_set_name(device->evdev_, name);
        describe(device->evdev_);
        const int rc = libevdev_uinput_create_from_device(device->evdev_, LIBEVDEV_UINPUT_OPEN_MANAGED, &device->uinput_);
        if (rc < 0) {
            device->uinput_ = nullptr;
            why = std::string("cannot create a uinput device: ") + std::strerror(-rc);
            return nullptr;
        }
        return device;
    }
    ~VirtualDevice() {
        if (uinput_) libevdev_uinput_destroy(uinput_);
        libevdev_free(evdev_);
    }
    // Empty when the kernel does not tell (no sysfs).
    std::string node() const {
        const char* node = libevdev_uinput_get_devnode(uinput_);
        return node ? node : "";
    }
    // Events of one frame, then the frame's end.
    void emit(std::initializer_list<input_event> events) {
        for (const input_event& e : events) libevdev_uinput_write_event(uinput_, e.type, e.code, e.value);
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
    }
    void emit(unsigned type, unsigned code, int value) {
        emit({input_event{{}, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code), value}});
    }

private:
    VirtualDevice() = default;
    libevdev* evdev_ = nullptr;
    libevdev_uinput* uinput_ = nullptr;
};

input_event ev(unsigned type, unsigned code, int value) {
    return {{}, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code), value};
}

void describeMouse(libevdev* d) {
    libevdev_enable_property(d, INPUT_PROP_POINTER);
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL}) libevdev_enable_event_code(d, EV_REL, code, nullptr);
    for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) libevdev_enable_event_code(d, EV_KEY, code, nullptr);
}

void describeKeyboard(libevdev* d) {
    for (unsigned code = KEY_ESC; code <= KEY_KPDOT; ++code) libevdev_enable_event_code(d, EV_KEY, code, nullptr);
}

// A clickpad 100 mm wide, kTouchpadUnitsPerMm to a millimetre, as laptops have.
constexpr int kTouchpadUnitsPerMm = 20;
constexpr int kTouchpadWidthMm = 100;
constexpr int kTouchpadHeightMm = 60;

void describeTouchpad(libevdev* d) {
    libevdev_enable_property(d, INPUT_PROP_POINTER);
    libevdev_enable_property(d, INPUT_PROP_BUTTONPAD);
    const auto axis = [&](unsigned code, int maximum) {
        input_absinfo info{0, 0, maximum, 0, 0, kTouchpadUnitsPerMm};
        libevdev_enable_event_code(d, EV_ABS, code, &info);
    };
    axis(ABS_X, kTouchpadWidthMm * kTouchpadUnitsPerMm);
    axis(ABS_Y, kTouchpadHeightMm * kTouchpadUnitsPerMm);
    axis(ABS_MT_POSITION_X, kTouchpadWidthMm * kTouchpadUnitsPerMm);
    axis(ABS_MT_POSITION_Y, kTouchpadHeightMm * kTouchpadUnitsPerMm);
    input_absinfo slots{0, 0, 1, 0, 0, 0};
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_SLOT, &slots);
    input_absinfo ids{0, 0, 65535, 0, 0, 0};
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_TRACKING_ID, &ids);
    for (unsigned code : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP})
        libevdev_enable_event_code(d, EV_KEY, code, nullptr);
}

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
    auto keyboard = VirtualDevice::create("turnova test keyboard", describeKeyboard, why);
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

    keyboard->emit(EV_KEY, KEY_A, 1);
    keyboard->emit(EV_KEY, KEY_ESC, 1);
    EXPECT_TRUE(waitUntil([&] {
        keys.readState(k);
        return k.keys[kKeyEscape] != 0;
    }, kDeviceSettles, kLookEvery));
    for (int i = 0; i < 256; ++i) {
        if (i == kKeyEscape) continue;
        EXPECT_EQ(k.keys[i], 0) << "key " << i;
    }
    keyboard->emit(EV_KEY, KEY_ESC, 0);
    keyboard->emit(EV_KEY, KEY_A, 0);

    auto plugged = VirtualDevice::create("turnova test mouse", describeMouse, why);
    ASSERT_TRUE(plugged) << why;
    link(*plugged);
    std::int64_t x = 0;
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        if (x != 0) return true;
        plugged->emit(EV_REL, REL_X, 1);
        return false;
    }, kDeviceSettles, kLookEvery)) << "the mouse plugged in later is taken up";
    mouse.readState(m);
    x = 0;
    for (int v : {5, -3, 12}) plugged->emit(EV_REL, REL_X, v);
    EXPECT_TRUE(waitUntil([&] {
        mouse.readState(m);
        x += m.x;
        return x == 14;
    }, kPassedOnWithin, kLookEvery)) << "a mouse moves its own counts, summed: " << x;

    auto touchpad = VirtualDevice::create("turnova test clickpad", describeTouchpad, why);
    ASSERT_TRUE(touchpad) << why;
    link(*touchpad);
    // One finger swiped 30 mm to the right, in 1 mm steps, and lifted: a 1000 dpi mouse would
    // move 30 mm × 1000 / 25.4 = 1181 counts; libinput holds back the first millimetres of a
    // stroke and smooths the rest, so the motion that comes through is a part of it.
    constexpr int kSwipeMm = 30;
    constexpr double kMouseCountsForSwipe = kSwipeMm * 1000 / 25.4;
    const auto swipe = [&] {
        const int y = kTouchpadHeightMm * kTouchpadUnitsPerMm / 2;
        const int from = 20 * kTouchpadUnitsPerMm;
        touchpad->emit({ev(EV_ABS, ABS_MT_SLOT, 0), ev(EV_ABS, ABS_MT_TRACKING_ID, 1), ev(EV_ABS, ABS_MT_POSITION_X, from),
                        ev(EV_ABS, ABS_MT_POSITION_Y, y), ev(EV_KEY, BTN_TOUCH, 1), ev(EV_KEY, BTN_TOOL_FINGER, 1),
                        ev(EV_ABS, ABS_X, from), ev(EV_ABS, ABS_Y, y)});
        for (int mm = 1; mm <= kSwipeMm; ++mm) {
            const int at = from + mm * kTouchpadUnitsPerMm;
            touchpad->emit({ev(EV_ABS, ABS_MT_POSITION_X, at), ev(EV_ABS, ABS_X, at)});
            ::usleep(10000);  // a finger's pace: libinput takes strokes faster than a hand as jumps
        }
        touchpad->emit({ev(EV_ABS, ABS_MT_TRACKING_ID, -1), ev(EV_KEY, BTN_TOUCH, 0), ev(EV_KEY, BTN_TOOL_FINGER, 0)});
    };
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

    plugged->emit(EV_KEY, BTN_LEFT, 1);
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
