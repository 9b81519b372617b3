#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/program/core_split.h"
#include "tests/support/sound_server.h"
#include "tests/support/x_server.h"

namespace turnova::bench {

// The line the real program writes once its output is open, the last step of its start.
constexpr const char* kOutputOpenedLine = "turnova: uscita:";

// What every bench of the real program shares: one core for the programs it measures and the
// others for itself and its servers, a private X server and a private sound server there, and a
// folder for the programs' files and logs, removed at the end unless kept. Main thread of the
// bench only.
class ProgramBench {
public:
    // Null, with why set, when no core can be kept apart or a server does not start. `name`
    // names the folder.
    static std::unique_ptr<ProgramBench> start(const std::string& name, std::string& why);
    ~ProgramBench();
    ProgramBench(const ProgramBench&) = delete;
    ProgramBench& operator=(const ProgramBench&) = delete;

    const CoreSplit& cores() const { return cores_; }
    const test::XServer& x() const { return *x_; }
    // What the programs run in: both servers' variables.
    const std::vector<std::string>& environment() const { return environment_; }
    const std::string& folder() const { return folder_; }
    std::string logPath(const std::string& program) const { return folder_ + "/" + program + ".log"; }
    // What that log holds so far.
    std::string said(const std::string& program) const;
    // "on Xvfb :N with a private PulseAudio, the programs on CPU C, the servers apart"
    std::string where() const;
    // Leaves the folder for a look, after a failure.
    void keepFolder() { keep_ = true; }

private:
    ProgramBench() = default;

    CoreSplit cores_;
    std::unique_ptr<test::XServer> x_;
    std::unique_ptr<test::SoundServer> sound_;
    std::vector<std::string> environment_;
    std::string folder_;
    bool keep_ = false;
};

}  // namespace turnova::bench
