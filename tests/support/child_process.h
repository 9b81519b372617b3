#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace turnova::test {

// A program under test, started in the background with an environment and a working directory
// of the test's choosing; killed (SIGKILL) and reaped at destruction if still running.
// Any thread, one at a time.
class ChildProcess {
public:
    // argv[0] is looked up in PATH. Its standard output and error go to logPath.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment,
                                               const std::string& workingDirectory,
                                               const std::string& logPath, std::string& why);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status once it has ended within `timeout` (128 + n when killed by signal n);
    // nothing while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    bool running();
    pid_t pid() const { return pid_; }
    // Sends SIGKILL and reaps.
    void kill();
    // Resident memory, in kilobytes (VmRSS); 0 once it has ended.
    long residentKb() const;

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    std::optional<int> status_;
};

// The end of a program's log (its last 1500 bytes), to say why it ended or did not start.
std::string lastWords(const std::string& logPath);

// Runs argv to its end in `environment` and returns its standard output; status gets the exit
// status (-1 when it could not run).
std::string captureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, int& status);

}  // namespace turnova::test
