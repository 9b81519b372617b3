// Hostile files met during a live set: while the right deck plays its tone, the left deck is
// given a FIFO, a file larger than the memory the program may have, or a file of gigabytes whose
// load the user abandons by ending the program. The right deck's tone goes on unbroken, every
// refusal names the file and the reason, and Escape or the close box ends the program with
// status 0 within a second, even in the middle of a load.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/display_probe.h"
#include "tests/e2e/real_program.h"

using namespace turnova::test;
using namespace turnova::test::places;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// What a user waits for at most between a press and its effect before taking the program for
// hung; far above what an idle program needs (the ending tests hold it to 200 ms).
constexpr double kEndDeadlineSeconds = 1.0;
// A refusal that reads no samples comes at once; past this the program was held up.
constexpr double kRefusalDeadlineSeconds = 1.0;
// How long the test waits for an ending before it kills the program, so that a slow ending is
// still measured and reported.
constexpr auto kGiveUpAfter = 20s;
// How long the right deck plays on, and is recorded, after a refusal's box has been answered:
// a gap or a blast that the box brought about would fall in it.
constexpr auto kPlaysOnAfterBox = 800ms;
// How much of the recording's end must be free of the right tone before the recording stops,
// so that the tone's end lies inside it.
constexpr double kQuietTailSeconds = 0.2;
// From the program's end to that quiet tail in the recording: the recorder's latency, far less
// than this.
constexpr auto kEndHeardWithin = 3s;

enum class Road { Escape, CloseBox };
const char* nameOf(Road r) { return r == Road::Escape ? "Escape" : "CloseBox"; }
void PrintTo(Road r, std::ostream* out) { *out << nameOf(r); }

// Writes `text` to a cgroup control file; false with why set when the kernel refuses it.
bool writeControl(const std::string& path, const std::string& text, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) why = "cannot write '" + text + "' to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

std::string readControl(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool holdsWord(const std::string& text, const std::string& word, char separator) {
    std::istringstream in(text);
    for (std::string w; std::getline(in, w, separator);) {
        while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
        if (w == word) return true;
    }
    return false;
}

// Where a cgroup hierarchy is mounted: the mount point and the hierarchy's path seen at it.
struct CgroupMount {
    std::string point, root;
};

// The first mount of file system `type` ("cgroup" or "cgroup2") whose super options hold
// `option` (any when empty), from /proc/self/mountinfo.
std::optional<CgroupMount> findCgroupMount(const std::string& type, const std::string& option) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {}
        std::string fsType, source, superOptions;
        fields >> fsType >> source >> superOptions;
        if (fsType == type && (option.empty() || holdsWord(superOptions, option, ',')))
            return CgroupMount{point, root};
    }
    return std::nullopt;
}

// The directory of a cgroup whose path /proc/self/cgroup gives, under its hierarchy's mount.
std::string groupDirectory(const CgroupMount& mount, std::string path) {
    if (mount.root != "/" && path.rfind(mount.root, 0) == 0) path = path.substr(mount.root.size());
    return path == "/" || path.empty() ? mount.point : mount.point + path;
}

// A memory cgroup of the test's own making with a limit, for the program alone: inside the
// test's own group under cgroup v1, beside it under v2 (where a group with processes in it may
// not pass controllers down). Removed at destruction, which must come after the program has
// ended. Test thread only.
class MemoryGroup {
public:
    // Null with why set when no memory cgroup can be made here.
    static std::unique_ptr<MemoryGroup> make(std::int64_t limitBytes, std::string& why) {
        std::ifstream in("/proc/self/cgroup");
        std::string v1Path, v2Path;
        bool v2 = false;
        for (std::string line; std::getline(in, line);) {
            const auto first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (holdsWord(controllers, "memory", ',')) v1Path = path;
            if (line.rfind("0::", 0) == 0) v2 = true, v2Path = path;
        }
        const std::string name = "turnova-e2e-" + std::to_string(::getpid());
        std::unique_ptr<MemoryGroup> group(new MemoryGroup);
        if (!v1Path.empty()) {
            const auto mount = findCgroupMount("cgroup", "memory");
            if (!mount) {
                why = "the memory controller (cgroup v1) is not mounted";
                return nullptr;
            }
            const std::string ours = groupDirectory(*mount, v1Path);
            if (!fs::exists(ours + "/memory.limit_in_bytes")) {
                why = "this process's memory cgroup " + ours + " is not visible here";
                return nullptr;
            }
            group->dir_ = ours + "/" + name;
            if (!group->create(why)) return nullptr;
            if (!writeControl(group->dir_ + "/memory.limit_in_bytes", std::to_string(limitBytes), why)) return nullptr;
            // Where swap is counted, the limit holds for memory and swap together.
            if (fs::exists(group->dir_ + "/memory.memsw.limit_in_bytes") &&
                !writeControl(group->dir_ + "/memory.memsw.limit_in_bytes", std::to_string(limitBytes), why))
                return nullptr;
            return group;
        }
        if (!v2) {
            why = "no memory cgroup: neither a v1 memory hierarchy nor cgroup v2 in /proc/self/cgroup";
            return nullptr;
        }
        const auto mount = findCgroupMount("cgroup2", "");
        if (!mount) {
            why = "cgroup v2 is not mounted";
            return nullptr;
        }
        const std::string ours = groupDirectory(*mount, v2Path);
        const std::string parent = ours == mount->point ? ours : fs::path(ours).parent_path().string();
        if (!holdsWord(readControl(parent + "/cgroup.subtree_control"), "memory", ' ') &&
            !writeControl(parent + "/cgroup.subtree_control", "+memory", why)) {
            why = "the memory controller cannot be enabled for " + parent + "'s children: " + why;
            return nullptr;
        }
        group->dir_ = parent + "/" + name;
        if (!group->create(why)) return nullptr;
        if (!writeControl(group->dir_ + "/memory.max", std::to_string(limitBytes), why)) return nullptr;
        if (fs::exists(group->dir_ + "/memory.swap.max") && !writeControl(group->dir_ + "/memory.swap.max", "0", why))
            return nullptr;
        return group;
    }

    ~MemoryGroup() {
        if (!made_) return;
        // The kernel lets the group go a moment after its last process has been reaped.
        for (int i = 0; i < 50 && ::rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++i) pause(20ms);
        if (fs::exists(dir_)) std::cerr << "could not remove the cgroup " << dir_ << ": " << std::strerror(errno) << "\n";
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    const std::string& directory() const { return dir_; }
    // A command-line prefix that moves the program into the group before it starts.
    std::vector<std::string> prefix() const {
        return {"sh", "-c", "echo $$ > '" + dir_ + "/cgroup.procs' && exec \"$0\" \"$@\""};
    }
    bool holds(pid_t pid) const { return holdsWord(readControl(dir_ + "/cgroup.procs"), std::to_string(pid), '\n'); }

private:
    MemoryGroup() = default;
    bool create(std::string& why) {
        if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
            why = "cannot make the cgroup " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        made_ = true;
        return true;
    }
    std::string dir_;
    bool made_ = false;
};

class LiveSet : public ::testing::Test, protected RealProgram {
protected:
    void SetUp() override {
        setUpServers("live");
        makeRightTone();
    }
    void TearDown() override {
        probe_.reset();
        if (HasFailure()) std::cerr << log();
        tearDownServers(HasFailure());
        group_.reset();
    }

    // The close box is pressed through a connection of the test's own, as a window manager would.
    void offerCloseBox() {
        probe_ = std::make_unique<DisplayProbe>(x_->display());
        ASSERT_TRUE(probe_->open()) << "cannot open " << x_->display();
        ASSERT_TRUE(probe_->offersCloseBox(std::stoul(window_))) << "the window has no close box";
    }

    struct Ending {
        std::optional<int> status;  // nothing when the program was still running and was killed
        double seconds = 0;         // from just before the road was taken to the program's end
        double at = 0;              // seconds since record(), at the end
    };
    // Takes `road` while the right deck plays and waits for the program: it must end within
    // kEndDeadlineSeconds with status 0, through main's own end, with no sanitizer report.
    Ending endBy(Road road) {
        EXPECT_TRUE(program_->running()) << "the program ended before " << nameOf(road) << "\n" << log();
        const auto start = std::chrono::steady_clock::now();
        if (road == Road::Escape) {
            xdo({"key", "Escape"});
        } else {
            EXPECT_TRUE(probe_) << "offerCloseBox() first";
            if (probe_) probe_->pressCloseBox(std::stoul(window_));
        }
        Ending e;
        e.status = program_->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUpAfter));
        e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        e.at = sinceRecordStart();
        if (!e.status) program_->kill();
        std::cerr << (e.status ? "ended " : "still running, killed ") << e.seconds * 1000 << " ms after "
                  << nameOf(road) << (e.status ? ", status " + std::to_string(*e.status) : "") << "\n";
        EXPECT_TRUE(e.status.has_value()) << "still running " << e.seconds << " s after " << nameOf(road);
        EXPECT_LE(e.seconds, kEndDeadlineSeconds) << nameOf(road) << " took effect late";
        EXPECT_EQ(e.status.value_or(-1), 0);
        EXPECT_NE(log().find("turnova: vuoti dell'uscita (underrun):"), std::string::npos)
            << "the program did not come back through main's end";
        expectNoSanitizerReport();
        return e;
    }

    // The right deck's tone through the whole set, to the program's end.
    // `loadFrom`: when a load of gigabytes began, that lasts to the end (see measureRightTone()).
    void expectRightToneUnbroken(const Ending& e, std::optional<double> loadFrom = std::nullopt) {
        EXPECT_TRUE(waitForHeard(
            [&](const Recording& r) {
                return r.rate > 0 && double(r.frames()) / r.rate >= e.at &&
                       lastTone(r, kRightHz, kQuietTailSeconds) < kToneHeard;
            },
            kEndHeardWithin))
            << "the recording does not show the right deck's tone gone within "
            << kEndHeardWithin.count() << " s of the program's end";
        const Recording heard = stopRecording();
        const RightTone right = measureRightTone(heard, e.at, loadFrom ? Span{*loadFrom, e.at} : Span{});
        std::cerr << "right tone: worst 10 ms window " << right.worst << " of median " << right.median << "\n";
        expectEndHeardWhole(heard);
    }

    // The left deck's play of `path` is refused at once with a message holding `words` and the
    // file's name; the right deck's tone goes on and Escape ends the program.
    void expectRefusedThenEscape(const std::string& path, const std::vector<std::string>& words) {
        playRightToneAndChooseLeft();
        const std::size_t logBefore = log().size();
        click(kLeftPlay);
        const double playAt = clickedAt_;
        const std::string message = takeMessageBox(logBefore);
        if (message.empty()) {
            ADD_FAILURE() << "no message box came up after the play\n" << log();
        } else {
            std::cerr << "message " << (boxShownAt_ - playAt) * 1000 << " ms after the play: " << message << "\n";
            EXPECT_LE(boxShownAt_ - playAt, kRefusalDeadlineSeconds) << "the refusal came late";
            EXPECT_NE(message.find("Impossibile caricare il file per il deck sinistro"), std::string::npos) << message;
            EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << "names the file: " << message;
            for (const std::string& w : words) EXPECT_NE(message.find(w), std::string::npos) << w << ": " << message;
        }
        EXPECT_TRUE(waitForRecorded(sinceRecordStart() + std::chrono::duration<double>(kPlaysOnAfterBox).count()))
            << "the recording did not go on for " << kPlaysOnAfterBox.count() << " ms after the box";
        EXPECT_EQ(titledWindows().size(), 1u) << "the main window is still there";
        expectRightToneUnbroken(endBy(Road::Escape));
    }

    std::unique_ptr<DisplayProbe> probe_;
    std::unique_ptr<MemoryGroup> group_;
};

// Nobody writes to the FIFO, so a plain open() of it waits for ever.
TEST_F(LiveSet, AFifoIsRefusedAtOnceAndEscapeStillEnds) {
    const std::string path = music_ + "/fifo.wav";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
    startProgram();
    expectRefusedThenEscape(path, {"non è un file regolare"});
}

// 1.5 GiB of samples against a 1 GiB limit: loading them would bring the kernel's OOM killer.
TEST_F(LiveSet, AFileLargerThanTheMemoryAllowedIsRefusedWithTheFigures) {
    constexpr std::int64_t kLimitBytes = kGiB;
    constexpr std::int64_t kDataBytes = kGiB + kGiB / 2;
    std::string why;
    group_ = MemoryGroup::make(kLimitBytes, why);
    if (!group_) GTEST_SKIP() << why;
    std::cerr << "memory cgroup " << group_->directory() << ", limit " << kLimitBytes / kMiB << " MiB\n";
    const std::string path = music_ + "/huge.wav";
    ASSERT_TRUE(writeSparseWave(path, kDataBytes, kDataBytes));
    startProgram(group_->prefix());
    ASSERT_TRUE(group_->holds(program_->pid())) << "the program is not in " << group_->directory();
    expectRefusedThenEscape(path, {"memoria insufficiente", "MiB"});
}

class LongLoad : public LiveSet, public ::testing::WithParamInterface<Road> {};

// 24-bit samples, which the loader widens to 32-bit floats (5 GiB of memory for 3.75 GiB of file),
// all silence and a hole in the file, take seconds to load even where memory is fast (16-bit ones
// load too quickly to tell an ending that waits for the load from one that does not). The ending
// is asked for once the load is under way, and must not wait for its end.
TEST_P(LongLoad, EndsWithinASecondWhileTheFileLoads) {
    const Road road = GetParam();
    constexpr std::int64_t kFrames = std::int64_t{5} << 27;                // 3.75 GiB of 24-bit stereo
    constexpr std::int64_t kDataBytes = kFrames * 6;
    constexpr std::int64_t kSampleMemoryBytes = kFrames * 2 * 4;          // as 32-bit floats
    // The samples, a sanitizer's shadow of them, the program and the servers, with headroom.
    constexpr std::int64_t kNeededBytes = kSampleMemoryBytes + 3 * kGiB;
    // Resident memory gained since the play that shows the samples being read in: many times
    // what a play of a small file or a message box adds (a few MiB), and little of the whole, so
    // that the ending is asked for early in a load that no longer holds up the event thread.
    constexpr long kUnderWayKb = 100 * 1024;
    if (const long available = availableMemoryKb(); available * 1024 < kNeededBytes)
        GTEST_SKIP() << "only " << available / 1024 << " MiB of memory available; the load needs about "
                     << kNeededBytes / kMiB << " MiB";
    const std::string path = music_ + "/long.wav";
    ASSERT_TRUE(writeSilentWave(path, kDataBytes, 24));
    startProgram();
    if (road == Road::CloseBox) offerCloseBox();
    if (HasFatalFailure()) return;
    playRightToneAndChooseLeft();
    const long before = program_->residentKb();
    const auto pressed = std::chrono::steady_clock::now();
    click(kLeftPlay);
    const double playAt = clickedAt_;
    long resident = before;
    waitUntil([&] { return !program_->running() || (resident = program_->residentKb()) - before >= kUnderWayKb; },
              std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUpAfter), 10ms);
    const double into = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_GE(resident - before, kUnderWayKb) << "the load never got under way\n" << log();
    // At the pace so far, what was left of the load: unless it is well past the deadline, an
    // ending that waits for the load would pass unseen.
    const double left = into * double(kSampleMemoryBytes / 1024 - (resident - before)) / double(resident - before);
    std::cerr << nameOf(road) << " " << into * 1000 << " ms into the load, " << (resident - before) / 1024
              << " MiB read in; at that pace " << left << " s to go\n";
    EXPECT_GT(left, 2 * kEndDeadlineSeconds) << "the load goes too fast here for the test to tell";
    expectRightToneUnbroken(endBy(road), playAt);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, LongLoad, ::testing::Values(Road::Escape, Road::CloseBox),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
