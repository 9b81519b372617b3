/*
 * Sets up what a bench's programs run in, step by step: cores, X server, sound server,
 * environment, folder. start() hands the object out only once every step has succeeded. On a
 * failure the half-built bench is destroyed on return, taking down whatever it already owned.
 */
#include "bench/program/program_bench.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace turnova::bench {

std::unique_ptr<ProgramBench> ProgramBench::start(const std::string& name, std::string& why) {
    std::unique_ptr<ProgramBench> bench(new ProgramBench);
    // Before the servers, which then start on the cores left to them.
    if (!bench->cores_.split()) {
        why = std::string("cannot keep one core for the programs: ") + std::strerror(errno);
        return nullptr;
    }
    bench->x_ = test::XServer::start(why);
    // The comma expression fills in why first and then yields the null that is returned.
    if (!bench->x_) return why = "no private X server: " + why, nullptr;
    bench->sound_ = test::SoundServer::start(why);
    if (!bench->sound_) return why = "no private sound server: " + why, nullptr;
    // The sound server's variables are built upon the X server's, so one list carries both.
    bench->environment_ = bench->sound_->environment(bench->x_->environment());
    std::string pattern = "/tmp/turnova-" + name + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so pattern is then the real path.
    if (!::mkdtemp(pattern.data())) return why = "cannot make a folder in /tmp: " + std::string(std::strerror(errno)), nullptr;
    bench->folder_ = pattern;
    return bench;
}

ProgramBench::~ProgramBench() {
    std::error_code ignored;
    // An empty folder_ means that start() failed before making one, so there is nothing to remove.
    // The error code keeps a failed removal from throwing out of the destructor.
    if (!keep_ && !folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string ProgramBench::said(const std::string& program) const {
    // A log that cannot be opened reads as an empty string.
    std::ifstream in(logPath(program));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ProgramBench::where() const {
    return "on Xvfb " + x_->display() + " with a private " +
           (sound_->stack() == test::SoundServer::Stack::PulseAudio ? "PulseAudio" : "PipeWire") +
           ", the programs on CPU " + std::to_string(cores_.programCore()) + ", the servers apart";
}

}  // namespace turnova::bench
