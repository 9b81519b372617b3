// The installed program on a real kernel, in the test guest (tests/vm/run boots it): input
// devices made through uinput and typed by udev, as a laptop's and a desktop's are, drive a deck's
// Frequenza mode and end the program, and the deck is heard from the loopback sound card.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/portal_bus.h"
#include "tests/vm/guest_program.h"
#include "tests/vm/virtual_device.h"

using namespace turnova::test;
using Kind = VirtualDevice::Kind;

namespace {

// Frequenza's step: samples per second per unit of motion (engine/deck_constants.h).
constexpr double kRatePerUnit = 30;
// The mouse's motion: libinput's unaccelerated delta is the device's counts brought to a
// 1000 dpi mouse's, and a mouse that gives no resolution is taken as one, so these are the units.
constexpr int kMouseCounts = 100;
constexpr int kCountsPerReport = 25;
// 1000 Hz in a 44100 Hz file played at 44100 + 30 x 100 samples/s: 1068.03 Hz.
constexpr double kMovedHz = kToneHz * (kFileRate + kRatePerUnit * kMouseCounts) / kFileRate;
// Hz: less than what one count of motion moves the tone (0.68 Hz), for the count is exact; the
// median of a second's cycles is good to far less.
constexpr double kPitchTolerance = 0.5;
// Of full scale: the deck at full volume and centred, the tone as made.
constexpr double kLevelTolerance = 0.05;
// The swipe: a finger put down on the pad's left half and moved to the right, far enough that the
// tone rises by hundreds of hertz.
constexpr int kSwipeFromMillimetres = 30;
constexpr int kSwipeMillimetres = 20;
// The unit the program's README gives a touchpad's motion: a 1000 dpi mouse's.
constexpr double kDotsPerInch = 1000;
constexpr double kMillimetresPerInch = 25.4;

class OnARealKernel : public ::testing::Test, protected GuestProgram {
protected:
    void SetUp() override { setUpGuest(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { tearDownGuest(HasFailure()); }

    std::unique_ptr<VirtualDevice> make(Kind kind) {
        std::string why;
        auto device = VirtualDevice::make(kind, kDeviceWithin, why);
        EXPECT_TRUE(device) << why;
        return device;
    }

    // The program has started reading the input devices in the background.
    void expectDeviceInput() {
        const std::string line = inputLine();
        std::cerr << "the program said: " << line << "\n";
        EXPECT_TRUE(line.size() > std::strlen(kInBackground) &&
                    line.compare(line.size() - std::strlen(kInBackground), std::string::npos, kInBackground) == 0 &&
                    line.find("xinput2") == std::string::npos)
            << "not reading the devices in the background: " << line << "\n" << log();
    }

    // RESET, then the mouse's motion: the tone moves from the file's pitch to kMovedHz.
    void expectMouseMovesTheTone(VirtualDevice& mouse) {
        ASSERT_TRUE(waitUntilHolds(mouse.node())) << "the program never opened " << mouse.node() << "\n" << log();
        resetLeftDeck();
        const Heard heard = heardAcross([&] { EXPECT_TRUE(mouse.moveRight(kMouseCounts, kCountsPerReport)); });
        EXPECT_NEAR(heard.before, kToneHz, kPitchTolerance) << "after RESET, the file's own pitch";
        EXPECT_TRUE(heard.rose) << "the mouse's motion did not move the tone\n" << log();
        EXPECT_NEAR(heard.after, kMovedHz, kPitchTolerance) << kMouseCounts << " counts of REL_X";
        EXPECT_NEAR(heard.levelAfter, kToneAmplitude, kLevelTolerance);
    }
};

// A laptop: its keyboard and its clickpad, no mouse.
TEST_F(OnARealKernel, AClickpadAloneDrivesFrequenza) {
    const auto keyboard = make(Kind::Keyboard);
    const auto pad = make(Kind::Clickpad);
    ASSERT_TRUE(keyboard && pad);
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    const std::string line = inputLine();
    std::cerr << "the program said: " << line << "\n";
    ASSERT_EQ(line.rfind("turnova: ingresso: libinput (", 0), 0u) << line << "\n" << log();
    EXPECT_NE(line.find(kInBackground), std::string::npos) << line;
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    ASSERT_TRUE(waitUntilHolds(pad->node())) << "the program never opened the clickpad\n" << log();
    resetLeftDeck();
    const Heard heard = heardAcross([&] { EXPECT_TRUE(pad->swipeRight(kSwipeFromMillimetres, kSwipeMillimetres)); });
    EXPECT_NEAR(heard.before, kToneHz, kPitchTolerance) << "after RESET, the file's own pitch";
    EXPECT_TRUE(heard.rose && heard.after > kToneHz + kPitchTolerance)
        << "a swipe to the right did not raise the tone: " << heard.after << " Hz\n" << log();
    EXPECT_NEAR(heard.levelAfter, kToneAmplitude, kLevelTolerance);
    const double units = (heard.after / kToneHz - 1) * kFileRate / kRatePerUnit;
    std::cerr << "the " << kSwipeMillimetres << " mm swipe moved Frequenza " << units << " units, "
              << units / kSwipeMillimetres << " a millimetre (a 1000 dpi mouse's: " << kDotsPerInch / kMillimetresPerInch
              << ")\n";
}

// The laptop again, a USB mouse plugged in once the program runs.
TEST_F(OnARealKernel, AMousePluggedInLaterDrivesFrequenzaByItsCounts) {
    const auto keyboard = make(Kind::Keyboard);
    const auto pad = make(Kind::Clickpad);
    ASSERT_TRUE(keyboard && pad);
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    expectDeviceInput();
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    const auto mouse = make(Kind::Mouse);
    ASSERT_TRUE(mouse);
    expectMouseMovesTheTone(*mouse);
}

// A desktop whose mouse is unplugged and plugged in again.
TEST_F(OnARealKernel, AMouseUnpluggedAndPluggedInAgainStillDrivesFrequenza) {
    const auto keyboard = make(Kind::Keyboard);
    auto mouse = make(Kind::Mouse);
    ASSERT_TRUE(keyboard && mouse);
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    expectDeviceInput();
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    const std::string first = mouse->node();
    ASSERT_TRUE(waitUntilHolds(first)) << "the program never opened the mouse\n" << log();
    mouse.reset();
    EXPECT_TRUE(waitUntilLetGo(first)) << "the program still holds the mouse it lost, " << first << "\n" << log();
    mouse = make(Kind::Mouse);
    ASSERT_TRUE(mouse);
    expectMouseMovesTheTone(*mouse);
    EXPECT_TRUE(program_->running()) << log();
}

TEST_F(OnARealKernel, EscapeFromTheKeyboardEndsTheProgramWhileADeckPlays) {
    const auto keyboard = make(Kind::Keyboard);
    const auto mouse = make(Kind::Mouse);
    ASSERT_TRUE(keyboard && mouse);
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    expectDeviceInput();
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    ASSERT_TRUE(waitUntilHolds(keyboard->node())) << "the program never opened the keyboard\n" << log();
    ASSERT_TRUE(keyboard->tap(KEY_ESC));
    const auto status = program_->waitFor(kExitWithin);
    ASSERT_TRUE(status.has_value()) << "still running " << kExitWithin.count() << " s after Escape\n" << log();
    EXPECT_EQ(*status, 0) << log();
}

// The desktop portal's stand-in, which tests/vm/scenario installs.
constexpr const char* kMockPortal = "/usr/local/bin/mock_portal";

// A desktop whose portal serves Escape: the player may read every device (the input group), yet
// not one keyboard node is opened, a combined receiver's keyboard and mouse included, and the
// shortcut's activation ends the program as Escape does.
TEST_F(OnARealKernel, WhereThePortalServesEscapeNoKeyboardIsOpened) {
    const auto keyboard = make(Kind::Keyboard);
    const auto combined = make(Kind::KeyboardAndMouse);
    const auto mouse = make(Kind::Mouse);
    ASSERT_TRUE(keyboard && combined && mouse);
    ASSERT_EQ(::access(kMockPortal, X_OK), 0) << kMockPortal << ": tests/vm/run did not hand the stand-in over";
    // The session bus takes its own user only: the bus and the portal run as the player.
    const passwd* player = ::getpwnam(kPlayer);
    ASSERT_NE(player, nullptr);
    const std::string folder = dir_ + "/portal";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(::chown(folder.c_str(), player->pw_uid, player->pw_gid), 0) << folder;
    std::string why;
    const auto bus = PortalBus::start(folder, kMockPortal, {}, why,
                                      {"setpriv", std::string("--reuid=") + kPlayer, std::string("--regid=") + kPlayer,
                                       "--init-groups", "--"});
    ASSERT_TRUE(bus) << why;
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer, {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()}));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    expectDeviceInput();
    ASSERT_TRUE(waitUntilHolds(mouse->node())) << "the program never opened the mouse\n" << log();
    // libinput opens every device of the seat as it starts, so by now it has opened all it will.
    EXPECT_FALSE(holds(keyboard->node())) << "the keyboard is open\n" << log();
    EXPECT_FALSE(holds(combined->node())) << "the keyboard and mouse node is open\n" << log();
    ASSERT_TRUE(waitUntil([&] { return log().find("Esc: scorciatoia globale del desktop (Esc)") != std::string::npos; },
                          kDeviceWithin))
        << "the shortcut was not bound\n" << log() << bus->portalLog();
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    bus->shortcut(true);
    bus->shortcut(false);
    const auto status = program_->waitFor(kExitWithin);
    ASSERT_TRUE(status.has_value()) << "still running " << kExitWithin.count() << " s after the shortcut\n" << log();
    EXPECT_EQ(*status, 0) << log();
    EXPECT_FALSE(holds(keyboard->node()));
}

// Devices are root:input 0660 under udev, and the rule's uaccess gives the pointing devices to the
// active session's user, which the guest, without a login manager, has none of: a user outside
// the group reads none of them.
TEST_F(OnARealKernel, AUserOutsideTheInputGroupIsToldTheWindowOnlyAndTheRemedy) {
    const auto keyboard = make(Kind::Keyboard);
    const auto mouse = make(Kind::Mouse);
    ASSERT_TRUE(keyboard && mouse);
    ASSERT_NO_FATAL_FAILURE(startAs(kListener));
    const std::string said = log();
    const std::size_t at = said.find(std::string(kWindowOnly) + "\n");
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t noticeFrom = at + std::strlen(kWindowOnly) + 1;
    const std::string notice = said.substr(noticeFrom, said.find('\n', noticeFrom) - noticeFrom);
    std::cerr << "the program said: " << kWindowOnly << "\n" << notice << "\n";
    // The package's rule first, the group last, with its risk.
    const std::size_t rule = notice.find("70-turnova-pointers.rules");
    const std::size_t group = notice.find("usermod -aG input");
    EXPECT_NE(rule, std::string::npos) << "the notice does not name the package's rule: " << notice;
    EXPECT_NE(group, std::string::npos) << notice;
    EXPECT_LT(rule, group) << notice;
    EXPECT_NE(notice.find("password comprese", group), std::string::npos) << notice;
}

// The program reads the devices and never takes them for itself: a compositor or a game that
// grabs one still can.
TEST_F(OnARealKernel, ASecondReaderGrabsEveryDeviceWhileTheProgramReadsThem) {
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    for (Kind kind : {Kind::Keyboard, Kind::Clickpad, Kind::Mouse}) devices.push_back(make(kind));
    for (const auto& d : devices) ASSERT_TRUE(d);
    ASSERT_NO_FATAL_FAILURE(startAs(kPlayer));
    ASSERT_NO_FATAL_FAILURE(startCapture());
    expectDeviceInput();
    ASSERT_NO_FATAL_FAILURE(playToneInFrequencyMode());
    for (const auto& d : devices) {
        // A grab taken while the program does not hold the device would prove nothing.
        if (!waitUntilHolds(d->node())) {
            ADD_FAILURE() << "the program never opened " << d->name() << " (" << d->node() << ")\n" << log();
            continue;
        }
        const int fd = ::open(d->node().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << d->node() << ": " << std::strerror(errno);
        const int grabbed = ::ioctl(fd, EVIOCGRAB, 1);
        const int error = errno;
        EXPECT_EQ(grabbed, 0) << d->name() << " cannot be grabbed: " << std::strerror(error);
        if (grabbed == 0) ::ioctl(fd, EVIOCGRAB, 0);
        ::close(fd);
    }
    EXPECT_TRUE(program_->running()) << log();
}

}  // namespace
