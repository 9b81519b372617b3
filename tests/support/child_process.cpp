/*
 * Runs other programs with fork and execvpe: ChildProcess keeps one in the background,
 * captureOutput reads one to its end. The argument and environment arrays are built before the
 * fork, so the child has little left to do but redirect its output and exec. status_ is empty
 * until the process is reaped; waitFor, kill and residentKb look at it before using the pid, which
 * the system may by then have given to another process.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace turnova::test {

namespace {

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

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  const std::string& workingDirectory,
                                                  const std::string& logPath, std::string& why) {
    CStrings args(argv), env(environment);
    // Opened before the child changes folder, so a relative logPath counts from the caller's.
    // O_CLOEXEC drops this descriptor at exec, while the copies on 1 and 2 stay open.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) {
        why = logPath + ": " + std::strerror(errno);
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        close(log);
        return nullptr;
    }
    if (pid == 0) {
        dup2(log, 1);
        dup2(log, 2);
        // A failure past the fork cannot reach `why`: it shows as exit status 126 for the folder
        // and 127 for the program. _exit leaves the parent's buffers and exit handlers alone.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        execvpe(args.pointers[0], args.pointers.data(), env.pointers.data());
        _exit(127);
    }
    close(log);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int wstatus = 0;
        // WNOHANG makes this a poll, made before the deadline is looked at, so a timeout of 0
        // still asks once.
        const pid_t r = waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) {
            status_ = decode(wstatus);
            return status_;
        }
        if (r < 0) {
            status_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    status_ = decode(wstatus);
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
    if (text.size() > 1500) text = "..." + text.substr(text.size() - 1500);
    return text.empty() ? "(no output)" : text;
}

std::string captureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, int& status) {
    CStrings args(argv), env(environment);
    int fds[2];
    status = -1;
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        execvpe(args.pointers[0], args.pointers.data(), env.pointers.data());
        _exit(127);
    }
    // While this process keeps the write end open, the read below would not see the end of the
    // output.
    close(fds[1]);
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
    int wstatus = 0;
    // Reaped after the pipe is drained: waiting first could block for good on a child stuck
    // writing to a full pipe.
    waitpid(pid, &wstatus, 0);
    status = decode(wstatus);
    return out;
}

}  // namespace turnova::test
