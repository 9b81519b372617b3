#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include <QDBusConnection>

#include "platform/input/input_hub.h"

namespace turnova::input {

// Escape from anywhere on a Wayland desktop without reading a keyboard: a global shortcut asked
// of the XDG desktop portal (org.freedesktop.portal.GlobalShortcuts) on the session bus. Its
// activation is a press of Escape in the hub, its deactivation the release. The desktop picks
// the trigger (Escape is what is preferred) and may ask the user first; the answer comes later,
// on the event loop, and a refusal, an error or the session's end is said once on the log.
// Event thread only: the hub's only writer is that thread.
class PortalShortcut {
public:
    // What the portal tells of the shortcut.
    enum class State { Asked, Bound, Refused };

    // Registers the program with the portal (where the portal has a Registry), checks that it
    // offers GlobalShortcuts and asks for a session; the rest follows on the event loop. Null,
    // with why set in the notice's words, where the bus, the portal or its GlobalShortcuts is
    // missing or the portal refused at once. `log` must outlive the shortcut.
    static std::unique_ptr<PortalShortcut> open(const QDBusConnection& bus, const std::string& appId,
                                                std::shared_ptr<InputHub> hub, std::ostream& log, std::string& why);
    // Closes the session, so that the desktop lets the trigger go.
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    State state() const;

    class Session;

private:
    explicit PortalShortcut(std::unique_ptr<Session> session);
    std::unique_ptr<Session> session_;
};

}  // namespace turnova::input
