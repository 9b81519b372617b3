#pragma once

#include <cstdint>
#include <string>

namespace turnova::sound {

// What the program may still take, as the kernel counts it.
struct MemoryBudget {
    std::int64_t availableBytes = 0;  // bytes: the least of MemAvailable and, for the program's memory
                                      // cgroup and each of its ancestors that has a limit, limit minus working set
    std::string limitedBy;            // what set availableBytes, for messages: "MemAvailable", the cgroup file's
                                      // path, or the fixed ceiling taken where MemAvailable cannot be read
};

// Bytes: what the system is taken to leave when its MemAvailable cannot be read, the least a
// desktop runs in (Debian's installation guide asks 1 GB for one), so that a load of gigabytes is
// refused rather than have the program killed halfway through it.
constexpr std::int64_t kUnreadableMemoryCeiling = std::int64_t{1} << 30;

// Reads <root>/proc/meminfo, <root>/proc/self/cgroup, <root>/proc/self/mountinfo and the cgroup
// files they lead to under <root>, for cgroup v2, v1 and systems that mount both. The working set
// leaves out the inactive page cache, which the kernel reclaims before it kills anyone. A group
// whose usage is past its limit gives 0, not less. root "" is the real system; tests pass a fake
// tree. Any thread but the audio thread (it opens files); never throws: what cannot be read is
// left out, and without MemAvailable the system counts as leaving kUnreadableMemoryCeiling,
// which limitedBy then says, as stderr does once for each root.
MemoryBudget readMemoryBudget(const std::string& root = "");

// The most a load may take out of `availableBytes`: it keeps a tenth of it plus 64 MiB for
// everything else the program and the system need meanwhile. Never negative. Any thread.
std::int64_t usableForSamples(std::int64_t availableBytes);

}  // namespace turnova::sound
