/*
 * Divides the cores by changing the calling thread's own affinity, which the processes it spawns
 * inherit. split() has to succeed first, because it fills in the core and the remaining set
 * between which startOnProgramCore() moves the thread.
 */
#include "bench/program/core_split.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace turnova::bench {

namespace {

bool pinCallingThread(const cpu_set_t& cores) {
    const int error = pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
    // The pthread call returns its error and need not set errno, which is where both callers look
    // for the reason.
    if (error != 0) errno = error;
    return error == 0;
}

}  // namespace

bool CoreSplit::split() {
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) return false;
    const int cpu = sched_getcpu();
    if (cpu < 0) return false;
    rest_ = all;
    // With CPUs 0 to 3 allowed and the thread on 2, the rest is 0, 1 and 3.
    CPU_CLR(cpu, &rest_);
    if (CPU_COUNT(&rest_) == 0) {
        errno = EINVAL;
        return false;
    }
    program_ = cpu;
    return pinCallingThread(rest_);
}

std::unique_ptr<test::ChildProcess> CoreSplit::startOnProgramCore(const std::vector<std::string>& argv,
                                                                  const std::vector<std::string>& environment,
                                                                  const std::string& workingDirectory,
                                                                  const std::string& logPath, std::string& why) const {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(program_, &one);
    if (!pinCallingThread(one)) {
        why = "cannot pin to CPU " + std::to_string(program_) + ": " + std::strerror(errno);
        return nullptr;
    }
    auto child = test::ChildProcess::start(argv, environment, workingDirectory, logPath, why);
    // Runs whether or not the child started, so a failed start also takes the bench off the
    // program's core.
    pinCallingThread(rest_);
    return child;
}

}  // namespace turnova::bench
