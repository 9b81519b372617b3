#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace turnova::test {

// A private Wayland compositor (weston) for one test, drawn into a window of the test's private
// X server through weston's X11 back end: xdotool's pointer and the X server's pixels reach the
// Wayland client as a user's hand and eyes would, while the client itself sees only Wayland.
// Weston places a new window at random in the room its output leaves; an output one pixel
// larger than the window's frame each way leaves none, so the window's frame starts at the
// output's top left. No panel. Test thread only.
class WaylandCompositor {
public:
    // Starts weston in `xEnvironment` (which names the X server) with an output of width x height
    // at `scale`, its socket and runtime folder its own, and waits (up to 10 s) until its socket
    // and its X window are there. Null, with why set, when it cannot.
    static std::unique_ptr<WaylandCompositor> start(const std::vector<std::string>& xEnvironment, int width, int height,
                                                    int scale, std::string& why);
    // Ends weston if it still runs, and removes its runtime folder.
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    // `base` for a Wayland client of this compositor: WAYLAND_DISPLAY set to the socket's path,
    // DISPLAY removed, so that the client cannot fall back to X11.
    std::vector<std::string> clientEnvironment(std::vector<std::string> base) const;
    // The socket's path, as the client's WAYLAND_DISPLAY gives it.
    std::string socketPath() const { return runtimeDir_ + "/" + socket_; }
    // The X window weston draws its output into, in xdotool's decimal.
    const std::string& xWindow() const { return xWindow_; }
    // Ends weston at once, as a crash would (SIGKILL), and reaps it.
    void kill();
    // Weston's own output so far.
    std::string log() const { return lastWords(logPath_); }

private:
    WaylandCompositor() = default;

    std::unique_ptr<ChildProcess> process_;
    std::string runtimeDir_;
    std::string socket_;
    std::string xWindow_;
    std::string logPath_;
};

}  // namespace turnova::test
