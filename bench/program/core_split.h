#pragma once

#include <sched.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace turnova::bench {

// One core for the program under measure, and every other core of this process's affinity for
// the bench itself and the servers it starts (the X server, the sound server), which on a
// desktop run beside the program rather than on its core. Main thread of the bench only.
class CoreSplit {
public:
    // Takes the core the calling thread runs on now for the program and moves the calling thread
    // to the rest, so that every server it starts from then on runs there. False (errno says
    // why; EINVAL when there is no second core) when it cannot.
    bool split();
    int programCore() const { return program_; }
    // As ChildProcess::start, on the program's core alone: the spawned process inherits the
    // calling thread's affinity, which is the rest again once it returns.
    std::unique_ptr<test::ChildProcess> startOnProgramCore(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& environment,
                                                           const std::string& workingDirectory,
                                                           const std::string& logPath, std::string& why) const;

private:
    int program_ = -1;
    cpu_set_t rest_{};
};

}  // namespace turnova::bench
