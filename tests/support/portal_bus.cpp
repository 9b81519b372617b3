/*
 * Brings up a dbus-daemon on a socket in the caller's folder and, if a portal program is named,
 * starts that program as a client of the same bus. PortalBus::start() goes in stages: each process
 * must prove itself ready before the next step, and an early return of null destroys the
 * half-built object, which kills what it had started. The portal then reports back through a log
 * file in the folder, which portalLog() and portalCalls() read afresh, while shortcut() drives it
 * the other way with signals.
 */
#include "tests/support/portal_bus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/environment.h"
#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;
// Far more than either takes to start, even emulated.
constexpr auto kStartsWithin = 10s;

// A refused or absent socket just gives false, so waitUntil can ask again. The zeroed address and
// the copy limit one below the array's size keep sun_path terminated.
bool connects(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> prefixed(const std::vector<std::string>& runAs, std::vector<std::string> argv) {
    std::vector<std::string> all = runAs;
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

}  // namespace

std::unique_ptr<PortalBus> PortalBus::start(const std::string& folder, const std::string& mockPortal,
                                            const std::vector<std::string>& portalOptions, std::string& why,
                                            const std::vector<std::string>& runAs) {
    auto bus = std::unique_ptr<PortalBus>(new PortalBus);
    bus->folder_ = folder;
    const std::string socket = folder + "/bus";
    bus->address_ = "unix:path=" + socket;
    std::vector<std::string> environment = currentEnvironment();
    // The inherited address is dropped so that the daemon does not see the desktop's own bus; the
    // portal later gets the private one.
    unsetVariable(environment, "DBUS_SESSION_BUS_ADDRESS");
    bus->bus_ = ChildProcess::start(prefixed(runAs, {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                     "--address=" + bus->address_}),
                                    environment, folder, folder + "/bus.log", why);
    if (!bus->bus_) return nullptr;
    // A daemon that dies ends the wait early instead of using up the 10 s, so running() is asked
    // once more to tell that case from success.
    if (!waitUntil([&] { return connects(socket) || !bus->bus_->running(); }, kStartsWithin) || !bus->bus_->running()) {
        why = "the private session bus did not start: " + lastWords(folder + "/bus.log");
        return nullptr;
    }
    if (mockPortal.empty()) return bus;
    setVariable(environment, "DBUS_SESSION_BUS_ADDRESS=" + bus->address_);
    std::vector<std::string> argv{mockPortal, folder + "/portal-calls.log"};
    argv.insert(argv.end(), portalOptions.begin(), portalOptions.end());
    bus->portal_ = ChildProcess::start(prefixed(runAs, argv), environment, folder, folder + "/portal.log", why);
    if (!bus->portal_) return nullptr;
    // rfind at position 0 is a starts-with test. The newline is part of it, so a half-written
    // first line does not count as ready.
    const bool ready = waitUntil(
        [&] { return bus->portalLog().rfind("ready\n", 0) == 0 || !bus->portal_->running(); }, kStartsWithin);
    if (!ready || !bus->portal_->running()) {
        why = "the portal's stand-in did not start: " + lastWords(folder + "/portal.log");
        return nullptr;
    }
    return bus;
}

PortalBus::~PortalBus() {
    if (portal_) portal_->kill();
    if (bus_) bus_->kill();
}

// A log that does not exist yet reads as an empty string.
std::string PortalBus::portalLog() const {
    std::ifstream in(folder_ + "/portal-calls.log");
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> PortalBus::portalCalls() const {
    std::istringstream lines(portalLog());
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);)
        if (line != "ready" && line.rfind("sent ", 0) != 0) calls.push_back(line);
    return calls;
}

void PortalBus::shortcut(bool activated) {
    if (portal_) portal_->signal(activated ? SIGUSR1 : SIGUSR2);
}

}  // namespace turnova::test
