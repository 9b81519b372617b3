#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>

#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

// How often a wait looks whether the child has ended: short beside the starts and ends the
// tests wait for, which take tens of milliseconds at the least.
constexpr std::chrono::milliseconds kLookEvery{5};
// The log's end that lastWords() gives: enough for a program's last complaint and the lines
// before it. Bytes.
constexpr std::size_t kLastWordsBytes = 1500;

// Gives exec the null-terminated array of char* it wants. The pointers lead into this object's own
// strings, so it must live until the exec and not be copied.
struct CStrings {
    std::vector<std::string> owned;
    std::vector<char*> pointers;
    explicit CStrings(const std::vector<std::string>& v) : owned(v) {
        for (auto& s : owned) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// Follows the shell: an exit code stands as it is and signal 9 gives 137.
int decode(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// Starts argv in `environment` with /dev/null as its standard input and what `arrange` adds to
// its file actions; its process id, or -1 with why set. posix_spawnp says at once when the
// program cannot be run, which a fork and an exec would only tell by the child's status.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::function<void(posix_spawn_file_actions_t&)>& arrange, std::string& why) {
    if (argv.empty()) {
        why = "no program to run";
        return -1;
    }
    CStrings args(argv), env(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    arrange(actions);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args.pointers[0], &actions, nullptr, args.pointers.data(), env.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        why = "cannot run " + argv[0] + ": " + std::strerror(error);
        return -1;
    }
    return pid;
}

// Waits for pid's end; its wait status, or nothing when it cannot be waited for.
std::optional<int> reap(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    return wstatus;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  const std::string& workingDirectory,
                                                  const std::string& logPath, std::string& why) {
    std::error_code error;
    if (!workingDirectory.empty() && !std::filesystem::is_directory(workingDirectory, error)) {
        why = workingDirectory + ": no such folder";
        return nullptr;
    }
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        why = logPath + ": " + std::strerror(errno);
        return nullptr;
    }
    const pid_t pid = spawn(argv, environment, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
        if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }, why);
    close(log);
    if (pid < 0) return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto ended = [this] {
        if (status_) return true;
        int wstatus = 0;
        const pid_t r = waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) status_ = decode(wstatus);
        else if (r < 0 && errno != EINTR) status_ = -1;
        return status_.has_value();
    };
    waitUntil(ended, timeout, kLookEvery);
    return status_;
}

bool ChildProcess::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::signal(int number) {
    if (!status_) ::kill(pid_, number);
}

int ChildProcess::stop(int number, std::chrono::milliseconds grace) {
    signal(number);
    // A process frozen with SIGSTOP (a test's paused server) would keep the signal pending until
    // the grace ran out; to a running one SIGCONT is nothing.
    signal(SIGCONT);
    if (const std::optional<int> status = waitFor(grace)) return *status;
    kill();
    return *status_;
}

void ChildProcess::kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    const std::optional<int> wstatus = reap(pid_);
    status_ = wstatus ? decode(*wstatus) : -1;
}

long ChildProcess::residentKb() const {
    if (status_) return 0;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::string lastWords(const std::string& logPath) {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (text.size() > kLastWordsBytes) text = "..." + text.substr(text.size() - kLastWordsBytes);
    return text.empty() ? "(no output)" : text;
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::string why;
    const pid_t pid = spawn(argv, environment, [](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }, why);
    if (pid < 0) {
        std::cerr << "cannot run " << argv.front() << ": " << why << "\n";
        return -1;
    }
    const std::optional<int> wstatus = reap(pid);
    return wstatus && WIFEXITED(*wstatus) ? WEXITSTATUS(*wstatus) : -1;
}

std::string captureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, int& status) {
    status = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::string why;
    const pid_t pid = spawn(argv, environment, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }, why);
    close(fds[1]);
    if (pid < 0) {
        std::cerr << "cannot run " << argv.front() << ": " << why << "\n";
        close(fds[0]);
        return {};
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (const std::optional<int> wstatus = reap(pid)) status = decode(*wstatus);
    return out;
}

}  // namespace turnova::test
