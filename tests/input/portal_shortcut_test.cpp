// Escape through the desktop portal, against the portal's stand-in (mock_portal) on a private
// session bus: the calls in their order and with their signatures, the shortcut's activation,
// a refusal, an error and a missing portal.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include <QCoreApplication>

#include "platform/input/input_system.h"
#include "tests/support/portal_bus.h"
#include "tests/support/wait_until.h"

namespace turnova::input {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PortalBus;
using test::waitUntil;

// The stand-in answers at once; this only bounds a fault.
constexpr auto kAnsweredWithin = 5000ms;
// The same text stands in the Register line expected by the with_registry case; change both
// together.
constexpr const char* kAppId = "org.example.TurnovaTest";
constexpr const char* kToldBound = "turnova: ingresso: Esc: scorciatoia globale del desktop (Esc), in secondo piano\n";
constexpr const char* kToldWindowOnly = ": Esc agisce solo mentre la finestra ha il fuoco\n";

// The portal's answers come on a Qt event loop, as in the program.
void ensureApplication() {
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    // The application is made once and never deleted, so all the tests of the process share it.
    static int argc = 1;
    static char name[] = "input_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Handles the pending Qt events before each look at the condition. Without that the portal's
// answers would stay queued and the condition could not change.
bool pumpUntil(const std::function<bool()>& condition) {
    return waitUntil([&] {
        QCoreApplication::processEvents();
        return condition();
    }, kAnsweredWithin, 5ms);
}

// Counts overlapping occurrences too, since each search starts one character after the last hit:
// "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Gives each test its own folder, bus and input system. The order is fixed: fill in environment_,
// start the bus if the case has one, then open(), because open() passes on the environment as it
// stands at that moment.
class PortalSession : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // A writable array, not a literal pointer: mkdtemp replaces the X's in place.
        char name[] = "/tmp/turnova-portal-XXXXXX";
        folder_ = ::mkdtemp(name);
        // No event device: what is tried here is the portal alone.
        fs::create_directory(folder_ + "/input");
        environment_.wayland = true;
        environment_.eventDirectory = folder_ + "/input";
        environment_.appId = kAppId;
        environment_.pointerRule = true;
    }
    void TearDown() override {
        // The input system goes first, while the bus is still there for it to close its session
        // on; the folder goes last, after whatever uses it.
        system_.reset();
        bus_.reset();
        fs::remove_all(folder_);
    }

    // A bus with the stand-in started with `options` (no stand-in: nullptr for options).
    void startBus(const std::vector<std::string>* options) {
        // A failed ASSERT leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        std::string why;
        bus_ = PortalBus::start(folder_, options ? TURNOVA_MOCK_PORTAL : "", options ? *options : std::vector<std::string>{},
                                why);
        ASSERT_TRUE(bus_) << why;
        environment_.portalBus = bus_->address();
    }
    void open() { system_ = openInputSystem(window_, environment_, log_); }

    std::string folder_;
    InputEnvironment environment_;
    std::unique_ptr<PortalBus> bus_;
    // Shared with the input system, so that a test can play the window and press Escape through
    // it.
    std::shared_ptr<WindowInput> window_ = std::make_shared<WindowInput>();
    std::ostringstream log_;
    std::unique_ptr<InputSystem> system_;
};

bool escapeDown(KeyboardDevice& keyboard) {
    KeyState state;
    keyboard.readState(state);
    return state.keys[kKeyEscape] != 0;
}

// The two cases differ only in how Register is answered; the calls after it and the result must be
// the same.
struct ServedCase {
    const char* name;
    std::vector<std::string> options;
    const char* registered;  // the Register line the stand-in logs
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// It prints the case's name in place of the raw bytes.
void PrintTo(const ServedCase& c, std::ostream* os) { *os << c.name; }

class PortalServes : public PortalSession, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(PortalServes, EscapeComesFromTheShortcutTheDocumentedWay) {
    const ServedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startBus(&c.options));
    open();
    // The bound message ends the exchange, so from here on the list of calls is complete and can
    // be compared.
    ASSERT_TRUE(pumpUntil([&] { return log_.str().find(kToldBound) != std::string::npos; })) << log_.str() << bus_->portalLog();
    // Compared as a whole: a missing, additional or swapped call fails as much as a wrong
    // signature. Without the Registry only the first line changes, which shows that its refusal
    // does not stop the rest.
    const std::vector<std::string> expected{
        c.registered,
        "org.freedesktop.DBus.Properties.Get ss org.freedesktop.portal.GlobalShortcuts",
        "org.freedesktop.portal.GlobalShortcuts.CreateSession a{sv} handle_token session_handle_token",
        "org.freedesktop.portal.GlobalShortcuts.BindShortcuts oa(sa{sv})sa{sv} esci description=Esci da TURNOVA "
        "preferred_trigger=Escape"};
    EXPECT_EQ(bus_->portalCalls(), expected) << bus_->portalLog();

    const std::string notice = system_->fallbackNotice();
    EXPECT_NE(notice.find("Esc arriva dalla scorciatoia globale del desktop"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("Esc agisce solo"), std::string::npos) << notice;

    auto keyboard = system_->createKeyboard();
    keyboard->acquire();
    // Escape has to read as up first, or the press awaited below would prove nothing.
    EXPECT_FALSE(escapeDown(*keyboard));
    bus_->shortcut(true);
    EXPECT_TRUE(pumpUntil([&] { return escapeDown(*keyboard); })) << "Activated is a press of Escape";
    bus_->shortcut(false);
    EXPECT_TRUE(pumpUntil([&] { return !escapeDown(*keyboard); })) << "Deactivated its release";

    system_.reset();
    EXPECT_TRUE(waitUntil([&] { return bus_->portalLog().find("org.freedesktop.portal.Session.Close") != std::string::npos; },
                          kAnsweredWithin))
        << "the session is closed at the end, so that the desktop lets the trigger go\n" << bus_->portalLog();
}

INSTANTIATE_TEST_SUITE_P(
    Portals, PortalServes,
    ::testing::Values(ServedCase{"with_registry", {}, "org.freedesktop.host.portal.Registry.Register sa{sv} org.example.TurnovaTest"},
                      ServedCase{"without_registry", {"--no-registry"},
                                 "org.freedesktop.host.portal.Registry.Register sa{sv} refused: no Registry"}),
    [](const auto& info) { return std::string(info.param.name); });

// `told` is the middle of the expected line: the test puts "turnova: ingresso: " before it and
// kToldWindowOnly after it.
struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    const char* told;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PortalRefuses : public PortalSession, public ::testing::WithParamInterface<RefusedCase> {};

// The desktop's answer comes once the program runs: said once, and Escape stays the window's.
TEST_P(PortalRefuses, SaysSoOnceAndEscapeActsInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startBus(&GetParam().options));
    open();
    const std::string told = std::string("turnova: ingresso: ") + GetParam().told + kToldWindowOnly;
    ASSERT_TRUE(pumpUntil([&] { return log_.str().find(told) != std::string::npos; })) << log_.str() << bus_->portalLog();
    // Twenty more rounds of events give a second message the chance to appear before the lines are
    // counted.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(count(log_.str(), kToldWindowOnly), 1u) << log_.str();
    EXPECT_EQ(log_.str().find(kToldBound), std::string::npos) << log_.str();

    auto keyboard = system_->createKeyboard();
    keyboard->acquire();
    // The portal gave nothing, so this press comes from the window alone and must still reach the
    // keyboard device.
    window_->setEscape(true);
    EXPECT_TRUE(escapeDown(*keyboard)) << "Escape pressed in the window";
    window_->setEscape(false);
    EXPECT_FALSE(escapeDown(*keyboard));
}

// The two ways to end without a shortcut: response code 1, which the message quotes as "risposta
// 1", and response code 0 with an empty list.
INSTANTIATE_TEST_SUITE_P(
    Answers, PortalRefuses,
    ::testing::Values(
        RefusedCase{"user_declines", {"--bind=refuse"}, "la scorciatoia globale per Esc è stata rifiutata (risposta 1 del portale)"},
        RefusedCase{"none_bound", {"--bind=none"}, "il desktop non ha legato la scorciatoia globale per Esc"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Bus { none, bare, standIn };

struct MissingCase {
    const char* name;
    Bus bus;
    std::vector<std::string> options;
    const char* reason;  // in the notice
    const char* lastCall;  // the last the stand-in took; empty: none
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class PortalMissing : public PortalSession, public ::testing::WithParamInterface<MissingCase> {};

// Where the portal does not serve, the program goes on without it, at once, and says why and what
// would give Escape in the background.
TEST_P(PortalMissing, TheNoticeSaysWhyAndWhatWouldServe) {
    const MissingCase& c = GetParam();
    // A socket path inside the test's fresh folder where nothing listens, so connecting fails
    // whatever session the machine itself runs.
    if (c.bus == Bus::none) environment_.portalBus = "unix:path=" + folder_ + "/no-bus";
    else ASSERT_NO_FATAL_FAILURE(startBus(c.bus == Bus::standIn ? &c.options : nullptr));
    open();
    // Read straight after open(), without pumping events: these reasons must be known by the time
    // it returns, unlike the answers in PortalRefuses, which come later.
    const std::string notice = system_->fallbackNotice();
    EXPECT_NE(notice.find(std::string("Esc agisce solo mentre la finestra ha il fuoco (") + c.reason), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("GlobalShortcuts: GNOME 48"), std::string::npos) << notice;
    // None of these cases gets as far as asking for the shortcut, so the log must not claim that
    // it did.
    EXPECT_EQ(log_.str().find("scorciatoia globale chiesta"), std::string::npos) << log_.str();
    if (bus_ && c.bus == Bus::standIn) {
        const std::vector<std::string> calls = bus_->portalCalls();
        ASSERT_FALSE(calls.empty()) << bus_->portalLog();
        // rfind with position 0 matches only at the start, so "... Get ss refused" accepts any
        // reason behind it. Testing the last call also shows that nothing was asked after the
        // refusal.
        EXPECT_EQ(calls.back().rfind(c.lastCall, 0), 0u) << bus_->portalLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PortalMissing,
    ::testing::Values(
        MissingCase{"no_session_bus", Bus::none, {}, "nessun bus di sessione D-Bus", ""},
        MissingCase{"no_portal", Bus::bare, {}, "nessun portale del desktop (org.freedesktop.portal.Desktop)", ""},
        MissingCase{"no_global_shortcuts", Bus::standIn, {"--no-global-shortcuts"},
                    "il portale del desktop non offre le scorciatoie globali (GlobalShortcuts)",
                    "org.freedesktop.DBus.Properties.Get ss refused"},
        MissingCase{"session_refused", Bus::standIn, {"--create=error"},
                    "il portale del desktop rifiuta CreateSession (org.freedesktop.portal.Error.Failed: no session today)",
                    "org.freedesktop.portal.GlobalShortcuts.CreateSession a{sv} refused"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace turnova::input
