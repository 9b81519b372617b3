#include "platform/sound/files/memory_budget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/common/file_descriptor.h"
#include "platform/common/mount_path.h"

namespace turnova::sound {
namespace {

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// Bytes; the files read here are a few lines each, and mountinfo stays well under this even on
// hosts with thousands of mounts. Anything larger is not what we expect and is left out.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// Bytes; cgroup v1 has no word for "no limit" and reports the largest page-aligned signed
// 64-bit figure instead (9223372036854771712 on 4 KiB pages). No real limit comes near 2^62.
constexpr std::int64_t kV1NoLimitFrom = std::int64_t{1} << 62;

// Bytes per unit of /proc/meminfo's "kB".
constexpr std::int64_t kMeminfoUnitBytes = 1024;

// The whole file, or nothing when it is missing, not a regular file, or oversized. Opened
// without blocking so that a FIFO planted in a fake tree cannot hang the caller.
std::optional<std::string> readSmallFile(const std::string& path) {
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        char chunk[4096];
        bool ok = true;
        for (;;) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (ok) result = std::move(text);
    }
    return result;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// A non-negative decimal integer that fills `s` (surrounding blanks aside).
std::optional<std::int64_t> parseCount(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value < 0) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    auto parts = split(text, '\n');
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

bool listContains(std::string_view commaList, std::string_view item) {
    for (auto part : split(commaList, ','))
        if (part == item) return true;
    return false;
}

// The figure after `key` on a "key value" line of a flat keyed file such as memory.stat.
std::optional<std::int64_t> keyedValue(std::string_view text, std::string_view key) {
    for (auto line : lines(text)) {
        auto space = line.find(' ');
        if (space != std::string_view::npos && line.substr(0, space) == key)
            return parseCount(line.substr(space + 1));
    }
    return std::nullopt;
}

std::optional<std::int64_t> memAvailableBytes(const std::string& root) {
    auto text = readSmallFile(root + "/proc/meminfo");
    if (!text) return std::nullopt;
    constexpr std::string_view kKey = "MemAvailable:";
    constexpr std::string_view kUnit = " kB";
    for (auto line : lines(*text)) {
        if (line.substr(0, kKey.size()) != kKey) continue;
        auto rest = trim(line.substr(kKey.size()));
        if (rest.size() < kUnit.size() || rest.substr(rest.size() - kUnit.size()) != kUnit) return std::nullopt;
        auto kb = parseCount(rest.substr(0, rest.size() - kUnit.size()));
        if (!kb || *kb > kUnlimited / kMeminfoUnitBytes) return std::nullopt;
        return *kb * kMeminfoUnitBytes;
    }
    return std::nullopt;
}

struct CgroupMount {
    std::string root;        // the cgroup that the mount shows at its mount point
    std::string mountPoint;  // as the running system sees it, without the test root
};

enum class CgroupVersion { V1, V2 };

// The mounts of the hierarchy that holds the memory controller for `version`, in mountinfo's
// order: cgroup2 mounts, or v1 cgroup mounts whose super options name "memory".
std::vector<CgroupMount> memoryMounts(std::string_view mountinfo, CgroupVersion version) {
    std::vector<CgroupMount> mounts;
    for (auto line : lines(mountinfo)) {
        auto fields = split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) continue;
        std::string_view fsType = fields[dash + 1];
        std::string_view superOptions = fields[dash + 3];
        bool wanted = version == CgroupVersion::V2
                          ? fsType == "cgroup2"
                          : fsType == "cgroup" && listContains(superOptions, "memory");
        if (wanted) mounts.push_back({platform::unescapeMountPath(fields[3]), platform::unescapeMountPath(fields[4])});
    }
    return mounts;
}

// The cgroup path of the program's memory controller from /proc/self/cgroup: the "0::" line for
// v2, the line whose controller list has "memory" for v1.
std::optional<std::string> memoryCgroupPath(std::string_view procCgroup, CgroupVersion version) {
    for (auto line : lines(procCgroup)) {
        auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        auto id = line.substr(0, first);
        auto controllers = line.substr(first + 1, second - first - 1);
        auto path = line.substr(second + 1);
        bool wanted = version == CgroupVersion::V2 ? id == "0" && controllers.empty()
                                                   : listContains(controllers, "memory");
        if (wanted) return std::string(path);
    }
    return std::nullopt;
}

// The group's path below the mount's root as components, or nothing when the group is not
// inside what the mount shows (a cgroup namespace can place the program above or beside it;
// its files are then out of reach).
std::optional<std::vector<std::string_view>> pathBelowRoot(std::string_view path, std::string_view mountRoot) {
    if (mountRoot != "/") {
        if (path.substr(0, mountRoot.size()) != mountRoot) return std::nullopt;
        path.remove_prefix(mountRoot.size());
        if (!path.empty() && path.front() != '/') return std::nullopt;
    }
    std::vector<std::string_view> parts;
    for (auto part : split(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

struct HierarchyFiles {
    CgroupVersion version;
    const char* limit;
    const char* usage;
    const char* inactiveFileKey;
};

constexpr HierarchyFiles kV2Files{CgroupVersion::V2, "memory.max", "memory.current", "inactive_file"};
constexpr HierarchyFiles kV1Files{CgroupVersion::V1, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                  "total_inactive_file"};

// A limit in bytes, or nothing for "no limit" and for what cannot be read.
std::optional<std::int64_t> parseLimit(std::string_view text, CgroupVersion version) {
    if (version == CgroupVersion::V2 && trim(text) == "max") return std::nullopt;
    auto value = parseCount(text);
    if (value && version == CgroupVersion::V1 && *value >= kV1NoLimitFrom) return std::nullopt;
    return value;
}

// What the group in `dir` leaves, or nothing when it has no limit or its files cannot be read.
std::optional<std::int64_t> groupRoom(const std::string& dir, const HierarchyFiles& files) {
    auto limitText = readSmallFile(dir + "/" + files.limit);
    if (!limitText) return std::nullopt;
    auto limit = parseLimit(*limitText, files.version);
    if (!limit) return std::nullopt;
    auto usageText = readSmallFile(dir + "/" + files.usage);
    if (!usageText) return std::nullopt;
    auto usage = parseCount(*usageText);
    if (!usage) return std::nullopt;
    // Without memory.stat the whole usage counts: too little room is safer than too much.
    std::int64_t inactiveFile = 0;
    if (auto stat = readSmallFile(dir + "/memory.stat"))
        inactiveFile = keyedValue(*stat, files.inactiveFileKey).value_or(0);
    std::int64_t workingSet = usage > inactiveFile ? *usage - inactiveFile : 0;
    return *limit > workingSet ? *limit - workingSet : 0;
}

void offer(MemoryBudget& budget, std::int64_t room, const std::string& label) {
    if (room >= budget.availableBytes) return;
    std::string copy = label;
    budget.availableBytes = room;
    budget.limitedBy = std::move(copy);
}

// The program's group in one hierarchy and each ancestor up to the mount's root, through the
// first of the hierarchy's mounts that shows the group.
void offerHierarchy(MemoryBudget& budget, const std::string& root, std::string_view procCgroup,
                    std::string_view mountinfo, const HierarchyFiles& files) {
    auto path = memoryCgroupPath(procCgroup, files.version);
    if (!path) return;
    for (const auto& mount : memoryMounts(mountinfo, files.version)) {
        auto parts = pathBelowRoot(*path, mount.root);
        if (!parts) continue;
        for (std::size_t depth = parts->size() + 1; depth-- > 0;) {
            std::string dir = root + mount.mountPoint;
            for (std::size_t i = 0; i < depth; ++i) {
                if (dir.empty() || dir.back() != '/') dir += '/';
                dir += (*parts)[i];
            }
            if (auto room = groupRoom(dir, files)) offer(budget, *room, dir + "/" + files.limit);
        }
        return;
    }
}

// Says once for each meminfo path, on stderr, that loads are held to the fixed ceiling.
void sayCeilingOnce(const std::string& meminfo) noexcept {
    static std::mutex lock;
    static std::set<std::string> said;  // under lock
    try {
        const std::lock_guard<std::mutex> held(lock);
        if (!said.insert(meminfo).second) return;
    } catch (...) {
        // Without memory for the set, the line may come more than once.
    }
    std::fprintf(stderr,
                 "turnova: %s non dice la memoria disponibile (MemAvailable): i file si caricano entro un tetto "
                 "fisso di %lld MiB\n",
                 meminfo.c_str(), static_cast<long long>(kUnreadableMemoryCeiling >> 20));
}

}  // namespace

MemoryBudget readMemoryBudget(const std::string& root) {
    MemoryBudget budget{kUnlimited, {}};
    bool systemRead = false;
    try {
        if (auto available = memAvailableBytes(root)) {
            offer(budget, *available, "MemAvailable");
            systemRead = true;
        }
        auto procCgroup = readSmallFile(root + "/proc/self/cgroup");
        auto mountinfo = readSmallFile(root + "/proc/self/mountinfo");
        if (procCgroup && mountinfo) {
            // Both: a hybrid system mounts the v1 memory controller beside a v2 tree without it,
            // whose groups then simply have no memory files.
            offerHierarchy(budget, root, *procCgroup, *mountinfo, kV2Files);
            offerHierarchy(budget, root, *procCgroup, *mountinfo, kV1Files);
        }
    } catch (...) {
        // Only allocation can throw here; what was found before it still stands.
    }
    if (!systemRead) {
        try {
            const std::string meminfo = root + "/proc/meminfo";
            offer(budget, kUnreadableMemoryCeiling,
                  "tetto fisso di " + std::to_string(kUnreadableMemoryCeiling >> 20) + " MiB: " + meminfo +
                      " non dice la memoria disponibile");
            sayCeilingOnce(meminfo);
        } catch (...) {
            budget.availableBytes = std::min(budget.availableBytes, kUnreadableMemoryCeiling);
        }
    }
    return budget;
}

std::int64_t usableForSamples(std::int64_t availableBytes) {
    // A margin chosen, not measured: a tenth keeps up with estimates that grow with the machine
    // (MemAvailable's own error, the page cache the other deck's file keeps), and 64 MiB covers
    // the fixed part (the window, the decoder's buffers, thread stacks) while the load runs.
    constexpr std::int64_t kKeptFractionDivisor = 10;
    constexpr std::int64_t kKeptFixedBytes = std::int64_t{64} * 1024 * 1024;
    if (availableBytes <= 0) return 0;
    std::int64_t usable = availableBytes - availableBytes / kKeptFractionDivisor - kKeptFixedBytes;
    return usable > 0 ? usable : 0;
}

}  // namespace turnova::sound
