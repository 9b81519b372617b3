/*
 * These tests check how many bytes of memory readMemoryBudget reports as available and which
 * source it names as the limit. Table rows describe small trees of proc and cgroup files. Each is
 * written under a temporary root, read through that root, and compared with the expected figure
 * and source. Separate tests cover a FIFO in place of a file, the message on standard error, and
 * the real system, where only loose bounds can hold. The last table checks usableForSamples, which
 * takes a number of bytes and reads no files.
 */
#include "platform/sound/files/memory_budget.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <sstream>

#include "tests/support/stderr_capture.h"
#include "tests/support/wave_fixture.h"

namespace turnova::sound {
namespace {

using test::FixtureDir;

// 64-bit from the start, so that products such as 20 * kGiB do not overflow int.
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();
// A case's limitedBy where the fixed ceiling stands in for an unreadable MemAvailable.
constexpr const char* kCeiling = "ceiling";

// What cgroup v1 reports for "no limit" on 4 KiB pages: INT64_MAX rounded down to a page.
constexpr const char* kV1NoLimit = "9223372036854771712\n";

// The figure is written in kB, so 8 GiB becomes 8388608 and the reader has to multiply by 1024 to
// get back to bytes. The division drops any remainder: a row that expects this exact figure must
// use a multiple of 1024. MemTotal and MemFree differ from it, so reading either by mistake
// changes the result.
std::string meminfo(std::int64_t availableBytes) {
    std::ostringstream s;
    s << "MemTotal:       24680648 kB\n"
      << "MemFree:         1000000 kB\n"
      << "MemAvailable:   " << availableBytes / 1024 << " kB\n"
      << "Buffers:          123456 kB\n";
    return s.str();
}

std::string bytes(std::int64_t n) { return std::to_string(n) + "\n"; }

// memory.stat with the page-cache lines around the one the working set needs, so that a reader
// taking the wrong key or a prefix match gets a different figure.
std::string v2Stat(std::int64_t inactiveFile) {
    return "anon 1000\nfile 999999999\nactive_file 77777777\ninactive_file " + std::to_string(inactiveFile) +
           "\nslab 4096\n";
}

// A v1 group's usage includes its descendants, so the matching cache figure is
// total_inactive_file, not the group's own inactive_file. The rows pass 0 as the own figure to
// tell the two apart: with a limit of 512 MiB, usage of 200 and a total of 50, the right line
// gives 512 - (200 - 50) = 362 MiB and the wrong one 312.
std::string v1Stat(std::int64_t ownInactiveFile, std::int64_t totalInactiveFile) {
    return "cache 999999999\ninactive_file " + std::to_string(ownInactiveFile) +
           "\nactive_file 55555555\ntotal_active_file 66666666\ntotal_inactive_file " +
           std::to_string(totalInactiveFile) + "\n";
}

// This machine's layout: the v1 controllers, and a v2 tree beside them without memory.
constexpr const char* kHybridMountinfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 32 0:38 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The group's path must come from the line that lists the memory controller. The v2 line "0::/" is
// there as well, and following it would lead to the root and miss the limits on /process_api/abc.
constexpr const char* kHybridCgroup =
    "9:name=systemd:/\n"
    "4:memory:/process_api/abc\n"
    "1:cpu:/\n"
    "0::/\n";

// The cgroup2 line carries the optional field "shared:4" before the " - " separator, which the
// hybrid lines lack. A parser has to look for the separator, since the file system type is not at
// a fixed position.
constexpr const char* kV2Mountinfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// Two levels below the mount root, so rows can put a limit on the group itself or on its parent.
constexpr const char* kV2Cgroup = "0::/user.slice/app\n";

// One row: the files to write and the budget they must give. Paths are relative to the fake root
// because its directory is known only when the test runs.
struct BudgetCase {
    const char* name;
    std::map<std::string, std::string> files;  // path under the fake root -> contents
    std::int64_t availableBytes;
    std::string limitedBy;  // "MemAvailable", kCeiling or a path under the fake root
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure, in
// place of the raw bytes of the struct.
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

// The expected figures follow one rule. A level has limit - (usage - inactive file cache) left,
// never less than 0, and the least of all levels and MemAvailable wins. In V2AncestorLimitIsLeast
// the parent leaves 1024 - 900 = 124 MiB, the group 2048 - 100 = 1948 and the machine 8192, so the
// answer is 124 MiB, named after the parent's limit file. Where memory.stat is absent, the
// expected figure subtracts the whole usage.
std::vector<BudgetCase> budgetCases() {
    // These prefixes must equal the mount points in the mountinfo texts above. Otherwise the limit
    // files would be written where the reader does not look.
    const std::string v2 = "/sys/fs/cgroup";
    const std::string v1 = "/sys/fs/cgroup/memory";
    // Rows about input to be ignored hold a figure that would show if it were used. In
    // V2GroupOutsideTheMountIsLeftOut the mount root would leave 1 GiB, yet 8 GiB is expected. In
    // UnparsableFilesAreLeftOut a usage of -5 drops a level whose limit is valid, and "12abc" must
    // not be read as 12.
    return {
        {"V2GroupLimit",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/memory.max", "max\n"},
          {v2 + "/user.slice/memory.current", bytes(3 * kGiB)},
          {v2 + "/user.slice/app/memory.max", bytes(1 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(300 * kMiB)},
          {v2 + "/user.slice/app/memory.stat", v2Stat(0)}},
         1 * kGiB - 300 * kMiB,
         v2 + "/user.slice/app/memory.max"},
        {"V2MaxAtEveryLevel",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/memory.current", bytes(20 * kGiB)},
          {v2 + "/user.slice/memory.max", "max\n"},
          {v2 + "/user.slice/memory.current", bytes(3 * kGiB)},
          {v2 + "/user.slice/app/memory.max", "max\n"},
          {v2 + "/user.slice/app/memory.current", bytes(300 * kMiB)}},
         8 * kGiB,
         "MemAvailable"},
        {"V2AncestorLimitIsLeast",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/memory.max", bytes(1 * kGiB)},
          {v2 + "/user.slice/memory.current", bytes(900 * kMiB)},
          {v2 + "/user.slice/memory.stat", v2Stat(0)},
          {v2 + "/user.slice/app/memory.max", bytes(2 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(100 * kMiB)},
          {v2 + "/user.slice/app/memory.stat", v2Stat(0)}},
         124 * kMiB,
         v2 + "/user.slice/memory.max"},
        {"V2InactiveFileCacheCountsAsFree",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/app/memory.max", bytes(1 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(1 * kGiB)},
          {v2 + "/user.slice/app/memory.stat", v2Stat(600 * kMiB)}},
         600 * kMiB,
         v2 + "/user.slice/app/memory.max"},
        {"V2UsagePastLimitGivesZero",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/app/memory.max", bytes(1 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(1 * kGiB + 5 * kMiB)},
          {v2 + "/user.slice/app/memory.stat", v2Stat(0)}},
         0,
         v2 + "/user.slice/app/memory.max"},
        {"V2MountRootIsTheGroupItself",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", "0::/docker/abc\n"},
          {"/proc/self/mountinfo",
           "30 23 0:26 /docker/abc /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
          {v2 + "/memory.max", bytes(2 * kGiB)},
          {v2 + "/memory.current", bytes(500 * kMiB)},
          {v2 + "/memory.stat", v2Stat(100 * kMiB)}},
         2 * kGiB - 400 * kMiB,
         v2 + "/memory.max"},
        {"V2GroupOutsideTheMountIsLeftOut",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", "0::/../sibling\n"},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/memory.max", bytes(1 * kGiB)},
          {v2 + "/memory.current", bytes(0)}},
         8 * kGiB,
         "MemAvailable"},
        {"V2EscapedMountPoint",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", "0::/g\n"},
          {"/proc/self/mountinfo", "30 23 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
          {"/cg two/g/memory.max", bytes(1 * kGiB)},
          {"/cg two/g/memory.current", bytes(1 * kMiB)}},
         1 * kGiB - 1 * kMiB,
         "/cg two/g/memory.max"},
        // Without meminfo, so that the figure read as a limit would show beside the ceiling.
        {"V1NoLimitFigureIsNoLimit",
         {{"/proc/self/cgroup", kHybridCgroup},
          {"/proc/self/mountinfo", kHybridMountinfo},
          {v1 + "/memory.limit_in_bytes", kV1NoLimit},
          {v1 + "/memory.usage_in_bytes", bytes(500 * kMiB)},
          {v1 + "/process_api/memory.limit_in_bytes", kV1NoLimit},
          {v1 + "/process_api/memory.usage_in_bytes", bytes(400 * kMiB)},
          {v1 + "/process_api/abc/memory.limit_in_bytes", kV1NoLimit},
          {v1 + "/process_api/abc/memory.usage_in_bytes", bytes(5 * kMiB)},
          {"/sys/fs/cgroup/unified/cgroup.controllers", "hugetlb\n"}},
         kUnreadableMemoryCeiling,
         kCeiling},
        {"V1GroupLimitWithTotalInactiveFile",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", kHybridCgroup},
          {"/proc/self/mountinfo", kHybridMountinfo},
          {v1 + "/memory.limit_in_bytes", kV1NoLimit},
          {v1 + "/memory.usage_in_bytes", bytes(500 * kMiB)},
          {v1 + "/process_api/memory.limit_in_bytes", kV1NoLimit},
          {v1 + "/process_api/memory.usage_in_bytes", bytes(400 * kMiB)},
          {v1 + "/process_api/abc/memory.limit_in_bytes", bytes(512 * kMiB)},
          {v1 + "/process_api/abc/memory.usage_in_bytes", bytes(200 * kMiB)},
          {v1 + "/process_api/abc/memory.stat", v1Stat(0, 50 * kMiB)}},
         362 * kMiB,
         v1 + "/process_api/abc/memory.limit_in_bytes"},
        {"V1AncestorLimitIsLeast",
         {{"/proc/meminfo", meminfo(8 * kGiB)},
          {"/proc/self/cgroup", "5:cpu,memory:/a/b\n"},
          {"/proc/self/mountinfo", "40 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpu,memory\n"},
          {v1 + "/a/memory.limit_in_bytes", bytes(1 * kGiB)},
          {v1 + "/a/memory.usage_in_bytes", bytes(1 * kGiB)},
          {v1 + "/a/memory.stat", v1Stat(0, 100 * kMiB)},
          {v1 + "/a/b/memory.limit_in_bytes", bytes(4 * kGiB)},
          {v1 + "/a/b/memory.usage_in_bytes", bytes(10 * kMiB)}},
         100 * kMiB,
         v1 + "/a/memory.limit_in_bytes"},
        {"MemAvailableIsLeast",
         {{"/proc/meminfo", meminfo(1 * kGiB)},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/app/memory.max", bytes(4 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(10 * kMiB)}},
         1 * kGiB,
         "MemAvailable"},
        {"WithoutMemAvailableAGroupBelowTheCeilingCounts",
         {{"/proc/meminfo", "MemTotal:       24680648 kB\nMemFree:  1000 kB\n"},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/app/memory.max", bytes(512 * kMiB)},
          {v2 + "/user.slice/app/memory.current", bytes(10 * kMiB)}},
         502 * kMiB,
         v2 + "/user.slice/app/memory.max"},
        {"WithoutMemAvailableTheCeilingHoldsAGroupAboveIt",
         {{"/proc/meminfo", "MemTotal:       24680648 kB\nMemFree:  1000 kB\n"},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/app/memory.max", bytes(4 * kGiB)},
          {v2 + "/user.slice/app/memory.current", bytes(10 * kMiB)}},
         kUnreadableMemoryCeiling,
         kCeiling},
        {"UnparsableFilesAreLeftOut",
         {{"/proc/meminfo", "MemAvailable:   lots kB\n"},
          {"/proc/self/cgroup", kV2Cgroup},
          {"/proc/self/mountinfo", kV2Mountinfo},
          {v2 + "/user.slice/memory.max", bytes(1 * kGiB)},
          {v2 + "/user.slice/memory.current", "-5\n"},
          {v2 + "/user.slice/app/memory.max", "12abc\n"},
          {v2 + "/user.slice/app/memory.current", bytes(10 * kMiB)}},
         kUnreadableMemoryCeiling,
         kCeiling},
        {"NothingReadable", {}, kUnreadableMemoryCeiling, kCeiling},
    };
}

// What limitedBy says where the ceiling stands in for the MemAvailable of `root`.
std::string ceilingFor(const std::string& root) {
    // The 1024 is plain text, not computed from kUnreadableMemoryCeiling. A change to the wording
    // or the ceiling must be repeated here and in the standard error test.
    return "tetto fisso di 1024 MiB: " + root + "/proc/meminfo non dice la memoria disponibile";
}

class MemoryBudgetFakeRoot : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(MemoryBudgetFakeRoot, TakesTheLeastOfWhatCanBeRead) {
    const BudgetCase& c = GetParam();
    FixtureDir dir;
    for (const auto& [path, contents] : c.files) {
        // Joined as strings on purpose: the keys begin with "/", and the / operator of
        // std::filesystem::path would drop the fake root and point at the real /proc or /sys.
        std::filesystem::path file = dir.path() + path;
        // An ofstream does not create directories. Several files share a parent, and a directory
        // that already exists is no error here.
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the contents are on file
        // before readMemoryBudget opens it.
        std::ofstream(file) << contents;
    }
    MemoryBudget budget = readMemoryBudget(dir.path());
    EXPECT_EQ(budget.availableBytes, c.availableBytes);
    // The source comes in three forms: the ceiling's sentence, the bare word MemAvailable, or the
    // full path of the limit file, which includes the fake root.
    const std::string expectedBy = c.limitedBy == kCeiling ? ceilingFor(dir.path())
                                   : c.limitedBy == "MemAvailable" ? c.limitedBy
                                                                   : dir.path() + c.limitedBy;
    EXPECT_EQ(budget.limitedBy, expectedBy);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(MemoryBudgetTable, MemoryBudgetFakeRoot, ::testing::ValuesIn(budgetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryBudget, FifoInPlaceOfAFileDoesNotHang) {
    // Seconds; reading a few small files takes microseconds, so only a blocked open comes near it.
    constexpr auto kDeadline = std::chrono::seconds(10);
    FixtureDir dir;
    std::filesystem::create_directories(dir.path() + "/proc");
    const std::string fifo = dir.path() + "/proc/meminfo";
    // Must stop the test on failure: with no FIFO the file would merely be missing, which gives
    // the same ceiling, and the test would pass without trying anything.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The explicit launch policy forces a separate thread. A deferred task would not start until
    // get(), and the timed wait would prove nothing.
    auto reading = std::async(std::launch::async, [&] { return readMemoryBudget(dir.path()); });
    if (reading.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "readMemoryBudget still blocked on a FIFO after " << kDeadline.count() << " s";
        // A writer lets the blocked open return, so that the test can end.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader has the FIFO open, so there may be
        // no descriptor to close.
        if (writer >= 0) ::close(writer);
    }
    // get() waits without a limit, so it has to come after the step that frees a blocked reader. A
    // FIFO then counts as an unreadable meminfo, and the ceiling applies.
    MemoryBudget budget = reading.get();
    EXPECT_EQ(budget.availableBytes, kUnreadableMemoryCeiling);
    EXPECT_EQ(budget.limitedBy, ceilingFor(dir.path()));
}

// Where MemAvailable cannot be read, stderr says once for each root that the ceiling holds.
TEST(MemoryBudget, TheCeilingIsSaidOnceOnStandardError) {
    FixtureDir dir;
    test::StderrCapture capture(dir.file("stderr.txt"));
    // The same root three times, so a message printed on each call would appear three times in the
    // capture.
    for (int i = 0; i < 3; ++i) readMemoryBudget(dir.path() + "/no-such-root");
    const std::string said = capture.stop();
    const std::string line = "turnova: " + dir.path() +
                             "/no-such-root/proc/meminfo non dice la memoria disponibile (MemAvailable): i file si "
                             "caricano entro un tetto fisso di 1024 MiB\n";
    // Compares everything captured, so any other output on standard error fails the test too.
    EXPECT_EQ(said, line);
}

// Returns -1 if the file cannot be opened or has no such key.
std::int64_t realMemTotalBytes() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::int64_t value = 0;
    // Reads key, number and unit as a triple. Lines without a unit, such as HugePages_Total, break
    // the pattern and end the loop, but MemTotal stands at the top of the file and is found before
    // them.
    while (in >> key >> value >> unit)
        if (key == "MemTotal:") return value * 1024;
    return -1;
}

TEST(MemoryBudget, RealSystemGivesAPositiveFigureWithinMemTotal) {
    const std::int64_t total = realMemTotalBytes();
    ASSERT_GT(total, 0) << "this system's /proc/meminfo has no MemTotal";
    MemoryBudget budget = readMemoryBudget();
    EXPECT_GT(budget.availableBytes, 0);
    EXPECT_LE(budget.availableBytes, total);
    ASSERT_FALSE(budget.limitedBy.empty());
    // Any other source must be the path of an existing limit file. The ceiling's sentence is no
    // such path, so a system whose MemAvailable cannot be read fails here.
    if (budget.limitedBy != "MemAvailable") {
        EXPECT_TRUE(std::filesystem::is_regular_file(budget.limitedBy)) << budget.limitedBy;
    }
}

struct UsableCase {
    std::int64_t available;
    std::int64_t usable;
};

void PrintTo(const UsableCase& c, std::ostream* os) { *os << c.available << " -> " << c.usable; }

class MemoryBudgetUsable : public ::testing::TestWithParam<UsableCase> {};

// A tenth of the available bytes and a further 64 MiB are held back, and the rest is usable, down
// to 0. From 100 MiB that leaves 100 - 10 - 64 = 26 MiB; from 70 MiB it would be 70 - 7 - 64 = -1,
// so 0.
TEST_P(MemoryBudgetUsable, KeepsATenthAndSixtyFourMiB) {
    EXPECT_EQ(usableForSamples(GetParam().available), GetParam().usable) << "available " << GetParam().available;
}

// The rows cover a negative input, zero, both sides of the point where something is left, and the
// largest 64-bit value. That last one fails if the tenth is taken by multiplying by 9 first, which
// would overflow.
INSTANTIATE_TEST_SUITE_P(MemoryBudgetFigures, MemoryBudgetUsable,
                         ::testing::Values(UsableCase{-1, 0}, UsableCase{0, 0}, UsableCase{64 * kMiB, 0},
                                           UsableCase{70 * kMiB, 0}, UsableCase{100 * kMiB, 26 * kMiB},
                                           UsableCase{10 * kGiB, 9 * kGiB - 64 * kMiB},
                                           UsableCase{kUnlimited, kUnlimited - kUnlimited / 10 - 64 * kMiB}));

}  // namespace
}  // namespace turnova::sound
