#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/environment.h"

namespace turnova::test {

// How the tests start other programs: in the background (ChildProcess), to their end
// (runCommand), or to their end with their output kept (captureOutput). Each looks argv[0] up in
// PATH, gives the program /dev/null as its standard input, and fails at once when it cannot be
// run: ChildProcess::start() gives the reason in `why`, the other two on standard error. A shell
// line that needs a pipe or a redirection (a few soak and e2e steps) still goes through
// std::system or popen.

// A program under test, started in the background with an environment and a working directory
// of the test's choosing; killed (SIGKILL) and reaped at destruction if still running.
// Any thread, one at a time.
class ChildProcess {
public:
    // Its standard output and error go to logPath, made anew. Null, with why set, when the log
    // cannot be made, the working directory entered or the program run.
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
    // Sends the signal `number` (SIGSTOP, SIGCONT, SIGTERM...) while the process has not been
    // reaped: never to another process that has its id since.
    void signal(int number);
    // Sends the signal `number` and SIGCONT (a stopped process would not see it), waits up to
    // `grace` for the end, then SIGKILL; reaps. The exit status.
    int stop(int number, std::chrono::milliseconds grace);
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

// Runs argv to its end in `environment`, its standard output to this process's standard error.
// Its exit status, or -1 when it could not be run or was ended by a signal.
int runCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = currentEnvironment());

// Runs argv to its end in `environment` and returns its standard output; status gets the exit
// status (128 + n when killed by signal n, -1 when it could not be run).
std::string captureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment, int& status);

}  // namespace turnova::test
