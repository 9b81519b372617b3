/*
 * Tests the gatherer at both ends: directories it must refuse with a reason, and real kernel
 * devices made through uinput. In the second part events travel from the virtual device through
 * the kernel and the gatherer into the shared InputHub, where HubMouse and HubKeyboard read them.
 * Delivery takes an unknown time, so those checks retry their reads through eventually instead of
 * reading once. The directory given to the gatherer holds only links made by the test.
 */
#include "platform/input/evdev_gatherer.h"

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
#include <thread>

#include "platform/input/hub_devices.h"
#include "tests/input/eventually.h"

namespace turnova::input {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char name[] = "/tmp/turnova-evdev-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    // Removes symbolic links themselves and not what they point to, so the device nodes under them
    // stay.
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct UnusableCase {
    const char* name;
    // Gets the temporary directory, while the gatherer is pointed at its "input" subfolder; a case
    // that prepares nothing therefore tests a missing directory.
    std::function<void(const std::string& dir)> prepare;
    const char* reasonContains;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class EvdevUnusable : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(EvdevUnusable, OpenFailsWithTheReason) {
    TempDir dir;
    GetParam().prepare(dir.path());
    std::string why;
    auto gatherer = EvdevGatherer::open(dir.path() + "/input", std::make_shared<InputHub>(), why);
    EXPECT_FALSE(gatherer);
    // Only part of the message is compared, as the rest holds the random directory name.
    EXPECT_NE(why.find(GetParam().reasonContains), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvdevUnusable,
    ::testing::Values(UnusableCase{"missing_directory", [](const std::string&) {}, "input: non esiste"},
                      UnusableCase{"empty_directory", [](const std::string& d) { fs::create_directory(d + "/input"); },
                                   "nessun dispositivo leggibile"},
                      UnusableCase{"not_an_event_device",
                                   [](const std::string& d) {
                                       fs::create_directory(d + "/input");
                                       // The stream is a temporary, so the text is flushed and the
                                       // file closed by the end of this statement, before the
                                       // gatherer opens it.
                                       std::ofstream(d + "/input/event0") << "plain file";
                                   },
                                   "event0: non è un dispositivo evento"}),
    [](const auto& info) { return std::string(info.param.name); });

// A virtual device made through /dev/uinput, visible to the gatherer through a symbolic link in a
// directory of the test's own, so that the machine's real devices stay out of the test.
class VirtualDevice {
public:
    static std::unique_ptr<VirtualDevice> create(const char* name, std::string& why) {
        // The constructor is private, so make_unique cannot reach it.
        auto device = std::unique_ptr<VirtualDevice>(new VirtualDevice);
        device->evdev_ = libevdev_new();
        // Name, event types and codes must be complete before the uinput device is created from
        // this description; the kernel device offers only what is enabled here.
        libevdev_set_name(device->evdev_, name);
        libevdev_enable_event_type(device->evdev_, EV_REL);
        libevdev_enable_event_code(device->evdev_, EV_REL, REL_X, nullptr);
        libevdev_enable_event_code(device->evdev_, EV_REL, REL_Y, nullptr);
        libevdev_enable_event_type(device->evdev_, EV_KEY);
        for (unsigned code : {BTN_LEFT, BTN_RIGHT, KEY_ESC, KEY_A})
            libevdev_enable_event_code(device->evdev_, EV_KEY, code, nullptr);
        // In managed mode libevdev opens /dev/uinput itself and closes it again when the device is
        // destroyed.
        const int rc = libevdev_uinput_create_from_device(device->evdev_, LIBEVDEV_UINPUT_OPEN_MANAGED, &device->uinput_);
        if (rc < 0) {
            // Keeps the destructor from destroying a device that was not created; the description
            // is still freed there. The return code is a negated errno.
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
    // Each event is closed by its own SYN_REPORT, so it reaches the reader as a frame of its own.
    void emit(unsigned type, unsigned code, int value) {
        libevdev_uinput_write_event(uinput_, type, code, value);
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
    }

private:
    VirtualDevice() = default;
    libevdev* evdev_ = nullptr;
    libevdev_uinput* uinput_ = nullptr;
};

TEST(EvdevUinput, RealDeviceMotionEscapeHotplugAndRemoval) {
    // Many machines and containers lack this device or the right to write to it; the test is then
    // skipped, not failed.
    const int probe = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "/dev/uinput: " << std::strerror(errno) << "; no real event device tried";
    ::close(probe);

    std::string why;
    auto first = VirtualDevice::create("turnova test mouse and keys", why);
    ASSERT_TRUE(first) << why;
    ASSERT_FALSE(first->node().empty()) << "the uinput device's event node is unknown";
    TempDir dir;
    // The gatherer sees the device under this name in the test's directory, whatever number the
    // kernel gave the real node.
    fs::create_symlink(first->node(), dir.path() + "/event0");
    // udev sets the new node's owner and mode a moment after it appears; the scan needs to open it.
    ASSERT_TRUE(eventually([&] {
        const int fd = ::open(first->node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    })) << first->node() << " never opened: " << std::strerror(errno);

    auto hub = std::make_shared<InputHub>();
    auto gatherer = EvdevGatherer::open(dir.path(), hub, why);
    ASSERT_TRUE(gatherer) << why;
    HubMouse mouse(hub);
    HubKeyboard keyboard(hub);
    mouse.acquire();
    keyboard.acquire();
    MouseState m;
    KeyState k;

    std::int64_t x = 0;
    for (int v : {5, -3, 12}) first->emit(EV_REL, REL_X, v);
    EXPECT_TRUE(eventually([&] {
        mouse.readState(m);
        // A read takes the motion gathered since the one before, so the three steps may arrive
        // split, such as 5 and then 9. Only the sum 5 - 3 + 12 = 14 is certain.
        x += m.x;
        return x == 14;
    })) << "x summed to " << x;

    // Sent before Escape on purpose: once Escape reads as down, this key has already passed
    // through, so the loop below really shows that it left no trace.
    first->emit(EV_KEY, KEY_A, 1);
    first->emit(EV_KEY, KEY_ESC, 1);
    EXPECT_TRUE(eventually([&] {
        keyboard.readState(k);
        return k.keys[kKeyEscape] != 0;
    }));
    for (int i = 0; i < 256; ++i) {
        if (i == kKeyEscape) continue;
        EXPECT_EQ(k.keys[i], 0) << "key " << i;
    }

    auto second = VirtualDevice::create("turnova test hotplugged mouse", why);
    ASSERT_TRUE(second) << why;
    ASSERT_FALSE(second->node().empty());
    fs::create_symlink(second->node(), dir.path() + "/event1");
    // Clears the 14 from the first device, so that a negative sum can come only from the second.
    x = 0;
    EXPECT_TRUE(eventually([&] {
        // Sent anew on each try, because motion made before the gatherer has opened the new device
        // does not reach it.
        second->emit(EV_REL, REL_X, -1);
        mouse.readState(m);
        x += m.x;
        return x < 0;
    })) << "the device that appeared is taken up";

    // Escape is still held down here and the test sends no release, so the key can clear only
    // because the device's disappearance is noticed.
    first.reset();
    fs::remove(dir.path() + "/event0");
    EXPECT_TRUE(eventually([&] {
        keyboard.readState(k);
        return k.keys[kKeyEscape] == 0;
    })) << "a vanished keyboard reads as no key down";
}

}  // namespace
}  // namespace turnova::input
