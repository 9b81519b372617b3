/*
 * Runs a private Xvfb and the programs that are to draw on it. start() hands the server the write
 * end of a pipe; the server picks a free display and writes its number there, which also tells
 * that it is ready. The XServer object then holds the process and its log file until the
 * destructor ends the one and deletes the other. environment() names the display to clients, and
 * run() and xdotool() start programs with it.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace turnova::test {

namespace {

// The result points into the strings themselves, so the vector must outlive it and stay unchanged
// until the spawn. The closing null is what ends an argv or environment array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// True when pid ended within timeout.
bool waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // waitpid also reaps the child, so no zombie stays behind. ECHILD means there is no such
        // child left to wait for, which counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::unique_ptr<XServer> XServer::start(std::string& why, int width, int height) {
    // Xvfb inherits the write end and needs it open after exec, so only the read end is marked
    // close-on-exec.
    int ready[2];
    if (::pipe(ready) != 0) {
        why = std::string("Xvfb: cannot create a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);

    char logTemplate[] = "/tmp/turnova-xvfb-XXXXXX";
    const int logFd = ::mkstemp(logTemplate);
    // Without a log file, "/dev/null" stands in as the path: tail() then reads nothing, and the
    // clean-up knows there is no file to delete.
    const std::string logPath = logFd >= 0 ? logTemplate : "/dev/null";

    std::vector<std::string> args = {"Xvfb",
                                     "-displayfd",
                                     std::to_string(ready[1]),
                                     "-screen",
                                     "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten",
                                     "tcp",
                                     "-noreset"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (logFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    }
    pid_t pid = -1;
    auto argv = pointers(args);
    const int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (logFd >= 0) ::close(logFd);
    if (spawned != 0) {
        ::close(ready[0]);
        // posix_spawnp returns the error number itself, so the message uses that and not errno.
        why = std::string("Xvfb: cannot start it: ") + std::strerror(spawned) + " (is the xvfb package installed?)";
        return nullptr;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number may arrive in pieces, and only the newline shows that it is whole: "9" followed
    // by "9\n" is display 99, not 9.
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        // The parent has closed its own write end, so a server that exits early gives end of file
        // here and the wait stops before the 10 s are over.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        ::kill(pid, SIGKILL);
        // Reaps the killed server before its log is read, so that the log has its last output.
        waitFor(pid, std::chrono::seconds(5));
        why = "Xvfb did not report a display within 10 s; its output:\n" + tail(logPath);
        if (logPath != "/dev/null") ::unlink(logPath.c_str());
        return nullptr;
    }
    number.pop_back();
    return std::unique_ptr<XServer>(new XServer(pid, ":" + number, logPath));
}

XServer::XServer(pid_t pid, std::string display, std::string logPath)
    : pid_(pid), display_(std::move(display)), logPath_(std::move(logPath)) {}

XServer::~XServer() {
    ::kill(pid_, SIGTERM);
    // SIGTERM gives Xvfb the chance to remove its lock file and socket; SIGKILL follows only when
    // 5 s were not enough.
    if (!waitFor(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, std::chrono::seconds(5));
    }
    if (logPath_ != "/dev/null") ::unlink(logPath_.c_str());
}

std::vector<std::string> XServer::environment() const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited DISPLAY would leave two entries of that name, and toolkits that prefer
        // Wayland would open their windows on the desktop session instead of here.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        out.push_back(entry);
    }
    out.push_back("DISPLAY=" + display_);
    return out;
}

int XServer::run(const std::vector<std::string>& argv) const {
    if (argv.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment();
    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0) return -1;
    int status = 0;
    // A signal handled in this process can interrupt the wait while the child still runs, so EINTR
    // just waits again.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int XServer::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

}  // namespace turnova::test
