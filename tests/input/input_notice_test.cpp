/*
 * Checks the Italian notice that tells the user which input works only while the window has the
 * focus, and what can be done about it. Each case describes a session as InputFindings, mostly
 * through wayland(), and lists the phrases its notice must hold in order and those it must not
 * hold. A last test covers sessions where nothing falls back to the window, whose notice is empty.
 */
#include "platform/input/input_notice.h"

#include <gtest/gtest.h>

#include <vector>

namespace turnova::input {
namespace {

using Motion = InputFindings::Motion;
using Escape = InputFindings::Escape;

struct NoticeCase {
    const char* name;
    InputFindings findings;
    std::vector<const char*> says;  // in this order
    std::vector<const char*> never;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class Notice : public ::testing::TestWithParam<NoticeCase> {};

constexpr const char* kGroup = "il gruppo 'input'";
constexpr const char* kRisk = "password comprese";
constexpr const char* kRule = "installate la regola udev del pacchetto turnova";
constexpr const char* kReplug = "scollegate e ricollegate il mouse";
constexpr const char* kDesktop = "GlobalShortcuts: GNOME 48, KDE Plasma 6";

// A reason is filled in only for an input that falls back to the window, as the notice quotes it
// in brackets. The defaults describe a machine with a device folder and a running udev daemon.
InputFindings wayland(Motion motion, Escape escape, bool rule, bool folder = true, bool udev = true) {
    InputFindings f;
    f.wayland = true;
    f.motion = motion;
    f.escape = escape;
    f.motionWhy = motion == Motion::Window ? "libinput: nessun mouse" : "";
    f.escapeWhy = escape == Escape::Window ? "nessun portale del desktop" : "";
    f.pointerRule = rule;
    f.deviceFolder = folder;
    f.udev = udev;
    return f;
}

// What the session has first, then each remedy that fits, the input group last with its risk.
TEST_P(Notice, SaysWhatTheSessionHasAndTheRemedyThatFits) {
    const NoticeCase& c = GetParam();
    const std::string notice = inputNotice(c.findings);
    std::size_t from = 0;
    for (const char* part : c.says) {
        const std::size_t at = notice.find(part, from);
        EXPECT_NE(at, std::string::npos) << "\"" << part << "\" after position " << from << " in: " << notice;
        // The next search starts where this phrase was found, which enforces the order. A missing
        // phrase leaves the position alone, so the remaining ones are still checked.
        if (at != std::string::npos) from = at;
    }
    for (const char* part : c.never) EXPECT_EQ(notice.find(part), std::string::npos) << part << " in: " << notice;
}

// The findings decide the remedies. With the rule already installed, the notice advises replugging
// the mouse and not installing the rule. Without a device folder, the container case expects
// neither the group nor the rule, and no word about the udev daemon although that is absent too.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Notice,
    ::testing::Values(
        NoticeCase{"no_rule_no_portal", wayland(Motion::Window, Escape::Window, false),
                   {"il movimento del mouse agisce solo mentre la finestra del programma ha il fuoco (libinput: nessun mouse)",
                    "Esc agisce solo mentre la finestra ha il fuoco (nessun portale del desktop)", kRule, kReplug,
                    kDesktop, kGroup, kRisk},
                   {"sessione X11"}},
        NoticeCase{"rule_but_no_access", wayland(Motion::Window, Escape::Portal, true),
                   {"Esc arriva dalla scorciatoia globale del desktop", "La regola udev del pacchetto", kReplug, kGroup,
                    kRisk},
                   {kRule, kDesktop}},
        NoticeCase{"pointers_without_portal", wayland(Motion::Devices, Escape::Window, true),
                   {"il movimento del mouse arriva dai dispositivi di puntamento", "Esc agisce solo", kDesktop, kGroup,
                    kRisk},
                   {kRule, kReplug}},
        NoticeCase{"container", wayland(Motion::Window, Escape::Window, false, false, false),
                   {"Questo sistema non ha /dev/input", kDesktop},
                   {kGroup, kRule, kReplug, "udev non è"}},
        NoticeCase{"no_udev_daemon", wayland(Motion::Window, Escape::Portal, false, true, false),
                   {"Il demone di udev non è in esecuzione", kGroup, kRisk},
                   {kRule, "non ha /dev/input"}},
        NoticeCase{"x_server_missing", [] {
                       // Differs from a Wayland session in one flag only, which is enough to drop
                       // the advice about desktops with a portal.
                       InputFindings f = wayland(Motion::Window, Escape::Window, true);
                       f.wayland = false;
                       return f;
                   }(),
                   {"In una sessione X11 il programma legge", kReplug, kGroup, kRisk},
                   {kDesktop}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Notice, IsEmptyWhereBothActInTheBackground) {
    EXPECT_EQ(inputNotice(wayland(Motion::Devices, Escape::Portal, true)), "");
    // The udev rule is absent here, yet there is nothing to remedy: motion and Escape both come
    // from a background source.
    EXPECT_EQ(inputNotice(wayland(Motion::Devices, Escape::Keyboards, false)), "");
}

}  // namespace
}  // namespace turnova::input
