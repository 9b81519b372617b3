/*
 * Starts Xvfb, learns its display number through a pipe and runs other programs against that
 * display. start does everything that can fail before it constructs an XServer, so the destructor
 * stops the process without checking for one. environment supplies the variables that run passes
 * on, and xdotool goes through run.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/support/environment.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// How long Xvfb may take to say its display number, and to end when asked.
constexpr auto kReadyWithin = 10s;
constexpr auto kEndWithin = 5s;

}  // namespace

std::unique_ptr<XServer> XServer::start(std::string& why, int width, int height) {
    int ready[2];
    if (::pipe(ready) != 0) {
        why = std::string("Xvfb: cannot create a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Xvfb writes its display number into the pipe's other end, which it inherits.
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);

    char logTemplate[] = "/tmp/turnova-xvfb-XXXXXX";
    // Only the name is needed, so the descriptor is closed at once. Without a log file the output
    // goes to /dev/null, which forget and the destructor must not unlink.
    const int logFd = ::mkstemp(logTemplate);
    if (logFd >= 0) ::close(logFd);
    const std::string logPath = logFd >= 0 ? logTemplate : "/dev/null";
    const auto forget = [&] {
        if (logPath != "/dev/null") ::unlink(logPath.c_str());
    };

    std::unique_ptr<ChildProcess> process = ChildProcess::start(
        {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
        currentEnvironment(), "", logPath, why);
    ::close(ready[1]);
    if (!process) {
        ::close(ready[0]);
        why = "Xvfb: " + why + " (is the xvfb package installed?)";
        forget();
        return nullptr;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
    // The number may arrive in pieces, and only the newline shows it is whole: a first read of "9"
    // could be the start of "99".
    while (number.empty() || number.back() != '\n') {
        // Worked out afresh on each pass, so partial reads do not extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        // Zero is end of file. This process closed its own write end above, so an Xvfb that exits
        // without reporting ends the wait early.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        process->kill();
        // The log has to be read before forget removes it.
        why = "Xvfb did not report a display within 10 s; its output:\n" + lastWords(logPath);
        forget();
        return nullptr;
    }
    // Drops the newline, so "99\n" becomes display ":99".
    number.pop_back();
    return std::unique_ptr<XServer>(new XServer(std::move(process), ":" + number, logPath));
}

XServer::XServer(std::unique_ptr<ChildProcess> process, std::string display, std::string logPath)
    : process_(std::move(process)), display_(std::move(display)), logPath_(std::move(logPath)) {}

XServer::~XServer() {
    process_->stop(SIGTERM, kEndWithin);
    if (logPath_ != "/dev/null") ::unlink(logPath_.c_str());
}

std::vector<std::string> XServer::environment() const {
    std::vector<std::string> out = currentEnvironment();
    // A toolkit that prefers Wayland would otherwise open its window on the user's desktop instead
    // of this server.
    unsetVariable(out, "WAYLAND_DISPLAY");
    setVariable(out, "DISPLAY=" + display_);
    return out;
}

int XServer::run(const std::vector<std::string>& argv) const { return runCommand(argv, environment()); }

int XServer::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

}  // namespace turnova::test
