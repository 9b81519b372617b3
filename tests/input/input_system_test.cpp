#include "platform/input/input_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <QCoreApplication>

#include "tests/support/x_server.h"

namespace turnova::input {
namespace {

enum class Display { none, unreachable, privateServer };

struct ChoiceCase {
    const char* name;
    Display display;
    bool wayland;
    const char* backend;
    const char* reasonContains;  // in the notice; empty for a background back end
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// A Wayland session asks the desktop portal on its event loop.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "input_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

class InputSystemChoice : public ::testing::TestWithParam<ChoiceCase> {
protected:
    void SetUp() override { ensureApplication(); }
};

// A system's mouse and keyboard, acquired, with a first read of each done.
struct AcquiredDevices {
    // The members are initialised in the order they are declared, so both devices exist before
    // they are acquired and read.
    explicit AcquiredDevices(InputSystem& system) : mouse(system.createMouse()), keyboard(system.createKeyboard()) {
        mouse->acquire();
        keyboard->acquire();
        read();
    }
    void read() {
        mouse->readState(m);
        keyboard->readState(k);
    }
    std::unique_ptr<MouseDevice> mouse;
    std::unique_ptr<KeyboardDevice> keyboard;
    MouseState m;
    KeyState k;
};

TEST_P(InputSystemChoice, TakesTheFirstBackgroundBackEndOrTheWindow) {
    const ChoiceCase& c = GetParam();
    std::unique_ptr<test::XServer> server;
    InputEnvironment environment;
    environment.wayland = c.wayland;
    // A directory with no event device in it stands for a machine whose devices are not readable.
    char dir[] = "/tmp/turnova-noinput-XXXXXX";
    environment.eventDirectory = ::mkdtemp(dir);
    // No portal: the machine's own session bus, where it has one, is not this test's.
    environment.portalBus = "unix:path=" + environment.eventDirectory + "/no-bus";
    if (c.display == Display::unreachable) environment.display = ":4094";
    if (c.display == Display::privateServer) {
        std::string why;
        server = test::XServer::start(why);
        ASSERT_TRUE(server) << why;
        environment.display = server->display();
    }

    auto window = std::make_shared<WindowInput>();
    std::ostringstream log;
    auto system = openInputSystem(window, environment, log);
    std::filesystem::remove_all(environment.eventDirectory);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->backendName(), c.backend);
    const std::string line = log.str().substr(0, log.str().find('\n'));
    // The line is Italian; the back end's own name stays (but the window's).
    const std::string said = std::string(c.backend) == "window" ? "finestra" : c.backend;
    EXPECT_EQ(line.rfind("turnova: ingresso: " + said, 0), 0u) << log.str();

    const std::string notice = system->fallbackNotice();
    if (*c.reasonContains == '\0') {
        EXPECT_TRUE(notice.empty()) << notice;
    } else {
        EXPECT_NE(notice.find(c.reasonContains), std::string::npos) << notice;
        // Without udev's daemon no rule gives access; the group, which gives every keyboard too,
        // comes last, with its risk.
        const std::size_t udev = notice.find("Il demone di udev non è in esecuzione");
        EXPECT_NE(udev, std::string::npos) << notice;
        const std::size_t group = notice.find("gruppo 'input'");
        EXPECT_GT(group, udev) << notice;
        EXPECT_NE(notice.find("password comprese", group), std::string::npos) << notice;
        EXPECT_NE(log.str().find(notice), std::string::npos) << "the notice is told on the log";
    }

    AcquiredDevices devices(*system);
    if (std::string(c.backend) == "window") {
        window->addMotion(12, -2);
        window->setEscape(true);
        devices.read();
        EXPECT_EQ(devices.m.x, 12);
        EXPECT_EQ(devices.m.y, -2);
        EXPECT_NE(devices.k.keys[kKeyEscape], 0);
        window->setFocused(false);
        devices.read();
        EXPECT_EQ(devices.k.keys[kKeyEscape], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, InputSystemChoice,
    ::testing::Values(ChoiceCase{"no_display_no_device", Display::none, false, "window", "DISPLAY non è impostata"},
                      ChoiceCase{"unreachable_display", Display::unreachable, false, "window",
                                 "impossibile aprire il display X \":4094\""},
                      ChoiceCase{"x11_session", Display::privateServer, false, "xinput2", ""},
                      ChoiceCase{"wayland_session_with_xwayland", Display::privateServer, true, "window",
                                 "nessun mouse, touchpad o tastiera leggibile"},
                      ChoiceCase{"wayland_session_without_x", Display::none, true, "window", "nessun bus di sessione D-Bus"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputSystemChoice, WindowBackEndWithoutAWindowReadsStill) {
    ensureApplication();
    InputEnvironment environment;
    environment.eventDirectory = "/nonexistent-input-directory";
    std::ostringstream log;
    auto system = openInputSystem(nullptr, environment, log);
    AcquiredDevices devices(*system);
    EXPECT_EQ(devices.m.x, 0);
    EXPECT_EQ(devices.k.keys[kKeyEscape], 0);
    EXPECT_NE(system->fallbackNotice().find("/nonexistent-input-directory"), std::string::npos);
}

}  // namespace
}  // namespace turnova::input
