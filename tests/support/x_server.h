#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace turnova::test {

// A private X server (Xvfb) for one test: it takes a free display number of its own (Xvfb picks
// it through -displayfd, so tests running side by side never share one) and is stopped when the
// object is destroyed. Any thread, one at a time.
//
//     std::string why;
//     auto server = XServer::start(why);
//     ASSERT_TRUE(server) << why;
//     server->xdotool({"mousemove_relative", "--", "-5", "0"});
//     server->run({"./build/turnova"});   // with DISPLAY set to the server
class XServer {
public:
    // Starts Xvfb with one screen of width x height pixels (24-bit) and waits (up to 10 s) until
    // it accepts connections. Null, with why set (and the server's own last words), when it cannot.
    static std::unique_ptr<XServer> start(std::string& why, int width = 1024, int height = 768);

    // Stops the server: SIGTERM, then SIGKILL if it has not ended within 5 s.
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The display name, ":N".
    const std::string& display() const { return display_; }
    // The server's process, for what it costs.
    pid_t pid() const { return process_->pid(); }

    // This process's environment with DISPLAY set to this server and WAYLAND_DISPLAY removed,
    // as "NAME=value" strings, for starting a program under test.
    std::vector<std::string> environment() const;

    // Runs argv (argv[0] looked up in PATH) in environment() and waits for it. Its exit status,
    // or -1 when it could not be started or was ended by a signal.
    int run(const std::vector<std::string>& argv) const;

    // run({"xdotool", args...}).
    int xdotool(const std::vector<std::string>& args) const;

private:
    XServer(std::unique_ptr<ChildProcess> process, std::string display, std::string logPath);

    std::unique_ptr<ChildProcess> process_;
    std::string display_;
    std::string logPath_;  // the server's stdout and stderr
};

}  // namespace turnova::test
