#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace turnova::test {

// A private session bus (dbus-daemon) in a folder of the test's own, and on it, when asked, the
// desktop portal's stand-in (tests/input/mock_portal), whose log of the calls it took the test
// reads. Both run as the user `runAs` starts them as (a command prefix such as setpriv's; empty:
// this process's), for a session bus takes its own user only. Stopped at destruction. Test
// thread only.
class PortalBus {
public:
    // Starts the bus in `folder` and waits (up to 10 s) until it takes connections; then, unless
    // mockPortal is empty, starts mockPortal with `portalOptions` and waits until it serves.
    // Null, with why set and the programs' last words, when either cannot.
    static std::unique_ptr<PortalBus> start(const std::string& folder, const std::string& mockPortal,
                                            const std::vector<std::string>& portalOptions, std::string& why,
                                            const std::vector<std::string>& runAs = {});
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // DBUS_SESSION_BUS_ADDRESS's value for it.
    const std::string& address() const { return address_; }
    // The portal's log so far, one line per call taken ("ready" first).
    std::string portalLog() const;
    // The calls it took, without "ready" and what it sent.
    std::vector<std::string> portalCalls() const;
    // Sends the bound shortcut's Activated (true) or Deactivated (false).
    void shortcut(bool activated);

private:
    PortalBus() = default;
    std::string folder_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> portal_;
};

}  // namespace turnova::test
