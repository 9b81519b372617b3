#include "bench/program/cpu_time.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace turnova::bench {

namespace {

// utime + stime, the 14th and 15th fields of /proc/PID/stat; the second field, the command's
// name in parentheses, may hold spaces, so the count starts after its closing one.
std::optional<long long> ticksOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;  // state to cmajflt
    long long user = 0, kernel = 0;
    if (!(fields >> user >> kernel)) return std::nullopt;
    return user + kernel;
}

}  // namespace

std::vector<std::optional<double>> cpuSharesOver(const std::vector<pid_t>& pids, std::chrono::milliseconds span) {
    std::vector<std::optional<long long>> before;
    for (const pid_t pid : pids) before.push_back(ticksOf(pid));
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    std::vector<std::optional<long long>> after;
    for (const pid_t pid : pids) after.push_back(ticksOf(pid));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<std::optional<double>> shares;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (!before[i] || !after[i]) {
            shares.emplace_back();
            continue;
        }
        shares.push_back(100.0 * static_cast<double>(*after[i] - *before[i]) / ticksPerSecond / seconds);
    }
    return shares;
}

}  // namespace turnova::bench
