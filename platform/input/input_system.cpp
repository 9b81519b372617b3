/*
 * Chooses the source of background input and logs the choice. The session's environment is
 * gathered first, then decides the path: on Wayland the portal and libinput are combined,
 * elsewhere XInput2 and then libinput are tried whole, and the program's window is what remains.
 * Each attempt that fails returns null with a reason, and those reasons end up in the findings
 * from which the notice is made.
 */
#include "platform/input/input_system.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/input/background_input_system.h"
#include "platform/input/input_notice.h"
#include "platform/input/libinput_gatherer.h"
#include "platform/input/portal_shortcut.h"
#include "platform/input/wayland_input_system.h"
#include "platform/input/window_input_system.h"
#include "platform/input/xinput2_gatherer.h"

namespace turnova::input {

namespace {

// An unset variable and one set to nothing both come back empty, so callers test only for
// emptiness.
std::string fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The gatherer and the system share one hub: the first writes events into it, the second reads
// them. Null, with why set, lets the caller go on to the next back end.
std::unique_ptr<BackgroundInputSystem> tryX11(const InputEnvironment& environment, std::string& why) {
    if (environment.display.empty()) {
        why = kNoDisplayReason;
        return nullptr;
    }
    auto hub = std::make_shared<InputHub>();
    auto gatherer = XInput2Gatherer::open(environment.display, hub, why);
    if (!gatherer) return nullptr;
    return std::make_unique<BackgroundInputSystem>("xinput2", hub, std::move(gatherer));
}

// Where udev looks for rules, in its order (udev(7)); the package puts its rule in the last.
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
// Must match the file name quoted in the notice, which tells the user to install this rule.
constexpr const char* kPointerRule = "70-turnova-pointers.rules";

constexpr const char* kWindowOnlyLine = "turnova: ingresso: finestra (solo mentre la finestra ha il fuoco)\n";

// A given bus address gets a connection named after it, because Qt keeps connections by name and
// would hand back an existing one of the same name whatever its address.
std::unique_ptr<PortalShortcut> askPortal(const InputEnvironment& environment, std::shared_ptr<InputHub> hub,
                                          std::ostream& log, std::string& why) {
    const QDBusConnection bus = environment.portalBus.empty()
                                    ? QDBusConnection::sessionBus()
                                    : QDBusConnection::connectToBus(QString::fromStdString(environment.portalBus),
                                                                    QString::fromStdString("turnova-portal " +
                                                                                           environment.portalBus));
    return PortalShortcut::open(bus, environment.appId, std::move(hub), log, why);
}

// Settles motion and Escape separately, so that one may work in the background while the other
// stays with the window. The portal must be asked before libinput is opened, as its answer decides
// whether keyboards may be opened at all.
std::unique_ptr<InputSystem> openOnWayland(std::shared_ptr<WindowInput> windowInput,
                                           const InputEnvironment& environment, std::ostream& log) {
    InputFindings findings;
    findings.wayland = true;
    findings.udev = !environment.udevSeat.empty();
    findings.eventDirectory = environment.eventDirectory;
    // Tests only that the folder exists; whether its devices can be read shows when libinput opens
    // them.
    findings.deviceFolder = ::access(environment.eventDirectory.c_str(), F_OK) == 0;
    findings.pointerRule = environment.pointerRule;

    WaylandInputSystem::Sources sources;
    // The portal and the devices each get a hub of their own, because a hub holds a single Escape
    // state that two sources would overwrite for each other.
    sources.portalHub = std::make_shared<InputHub>();
    std::string portalWhy;
    sources.portal = askPortal(environment, sources.portalHub, log, portalWhy);
    sources.devicesHub = std::make_shared<InputHub>();
    std::string devicesWhy;
    sources.gatherer = LibinputGatherer::open(
        {environment.udevSeat, environment.eventDirectory, /*keyboards=*/!sources.portal}, sources.devicesHub,
        devicesWhy);
    const LibinputStart taken = sources.gatherer ? sources.gatherer->start() : LibinputStart{};
    // An open gatherer proves only that some device was taken. With a keyboard but no mouse, for
    // example, Escape comes from the devices while motion stays with the window, so each is judged
    // by its own count.
    sources.motionFromDevices = taken.pointers > 0;
    sources.escapeFromDevices = taken.keyboards > 0;
    findings.motion = sources.motionFromDevices ? InputFindings::Motion::Devices : InputFindings::Motion::Window;
    // With a gatherer open, devicesWhy holds no refusal, so a reason is supplied here for the case
    // where it took keyboards alone. The notice uses it only if motion falls to the window.
    findings.motionWhy = sources.gatherer ? "libinput: nessun mouse, touchpad o pointing stick leggibile" : devicesWhy;
    // The portal comes first; keyboards count only where it is absent, and the window is the last
    // resort.
    findings.escape = sources.portal              ? InputFindings::Escape::Portal
                      : sources.escapeFromDevices ? InputFindings::Escape::Keyboards
                                                  : InputFindings::Escape::Window;
    findings.escapeWhy = portalWhy;

    if (sources.motionFromDevices || sources.escapeFromDevices)
        log << "turnova: ingresso: libinput (" << sources.gatherer->description() << "), in secondo piano\n";
    // The shared window-only line is right only when Escape has no background source either;
    // otherwise the line speaks of motion alone.
    if (!sources.motionFromDevices)
        log << (sources.portal || sources.escapeFromDevices ? "turnova: ingresso: movimento dalla finestra (solo "
                                                              "mentre la finestra ha il fuoco)\n"
                                                            : kWindowOnlyLine);
    if (sources.portal) log << "turnova: ingresso: Esc: scorciatoia globale chiesta al portale del desktop\n";
    const std::string notice = inputNotice(findings);
    if (!notice.empty()) log << notice << "\n";
    log.flush();
    return std::make_unique<WaylandInputSystem>(std::move(sources), std::move(windowInput), notice);
}

std::unique_ptr<BackgroundInputSystem> tryLibinput(const InputEnvironment& environment, std::string& why) {
    auto hub = std::make_shared<InputHub>();
    auto gatherer = LibinputGatherer::open({environment.udevSeat, environment.eventDirectory}, hub, why);
    if (!gatherer) return nullptr;
    return std::make_unique<BackgroundInputSystem>("libinput", hub, std::move(gatherer));
}

}  // namespace

InputEnvironment InputEnvironment::fromProcess() {
    InputEnvironment environment;
    environment.display = fromEnv("DISPLAY");
    // Either variable is enough: a session type of "wayland" counts even when WAYLAND_DISPLAY is
    // unset.
    environment.wayland = !fromEnv("WAYLAND_DISPLAY").empty() || fromEnv("XDG_SESSION_TYPE") == "wayland";
    // The control socket of udev's daemon: without the daemon, udev's seat never hears of a device.
    if (::access("/run/udev/control", F_OK) == 0) environment.udevSeat = "seat0";
    environment.appId = TURNOVA_APP_ID;
    // One folder holding the rule is enough, and a later folder without it does not clear the
    // flag.
    for (const char* folder : kRuleFolders)
        if (::access((std::string(folder) + "/" + kPointerRule).c_str(), F_OK) == 0) environment.pointerRule = true;
    return environment;
}

// Outside Wayland the first back end that opens serves both motion and Escape, and the rest are
// not tried. The window system is built only after both have refused, so windowInput is still
// unmoved when it gets there.
std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput,
                                             const InputEnvironment& environment, std::ostream& log) {
    std::vector<std::string> reasons;
    // Logs while the concrete type is still known, then hands the system over as the general
    // interface.
    auto use = [&](std::unique_ptr<BackgroundInputSystem> system) -> std::unique_ptr<InputSystem> {
        log << "turnova: ingresso: " << system->backendName() << " (" << system->description()
            << "), in secondo piano\n";
        return system;
    };
    // A Wayland session's X server (Xwayland) sees no motion outside its own clients' windows.
    if (environment.wayland) return openOnWayland(std::move(windowInput), environment, log);
    std::string why;
    if (auto system = tryX11(environment, why)) return use(std::move(system));
    reasons.push_back(why);
    if (auto system = tryLibinput(environment, why)) return use(std::move(system));
    reasons.push_back(why);
    InputFindings findings;
    // Joins the refusals in the order tried: "a" and "b" become "a; b", X11's first.
    for (const auto& reason : reasons) findings.motionWhy += (findings.motionWhy.empty() ? "" : "; ") + reason;
    // Either back end would have served both, so the same refusals explain the lack of Escape.
    findings.escapeWhy = findings.motionWhy;
    findings.udev = !environment.udevSeat.empty();
    findings.eventDirectory = environment.eventDirectory;
    findings.deviceFolder = ::access(environment.eventDirectory.c_str(), F_OK) == 0;
    findings.pointerRule = environment.pointerRule;
    // The findings keep their defaults of Window for motion and Escape, so this notice is not
    // empty.
    auto system = std::make_unique<WindowInputSystem>(std::move(windowInput), inputNotice(findings));
    log << kWindowOnlyLine << system->fallbackNotice() << "\n";
    return system;
}

std::unique_ptr<InputSystem> openInputSystem(std::shared_ptr<WindowInput> windowInput) {
    return openInputSystem(std::move(windowInput), InputEnvironment::fromProcess(), std::cerr);
}

}  // namespace turnova::input
