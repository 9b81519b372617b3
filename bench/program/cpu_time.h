#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace turnova::bench {

// The share of one core each of `pids` used over the next `span` of wall time, all its threads,
// in percent; all read at the same two moments. It is utime + stime of /proc/PID/stat, which
// count in clock ticks (10 ms at Linux's usual 100 Hz: over 4 s, a share to 0.25% of a core);
// their sum follows the scheduler's own count, their split between user and kernel is a guess
// from sampling, so only the sum is given. Nothing for a pid that is gone by the end. Sleeps
// through the span. Any thread.
std::vector<std::optional<double>> cpuSharesOver(const std::vector<pid_t>& pids, std::chrono::milliseconds span);

}  // namespace turnova::bench
