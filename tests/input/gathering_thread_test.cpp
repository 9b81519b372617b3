#include "platform/input/gathering_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/input/system_reason.h"
#include "tests/input/input_pace.h"

namespace turnova::input {
namespace {

using test::kLookEvery;
using test::kPassedOnWithin;
using test::waitUntil;

// How long a loop waits for its wake before it gives up, so that a wake that never comes fails
// the test instead of hanging it.
constexpr int kWakeDeadlineMs = 5000;

struct Seen {
    std::atomic<bool> started{false};
    std::atomic<bool> woken{false};   // the loop returned because wakeFd became readable
    std::atomic<bool> returned{false};
    std::atomic<int> bytes{0};        // read from the pipe before the wake
    std::thread::id thread;
};

// Waits on the test's pipe and the wake, as a back end waits on its devices and the wake.
GatheringThread::Loop loopOn(int pipeFd, Seen& seen) {
    return [pipeFd, &seen](int wakeFd) {
        seen.thread = std::this_thread::get_id();
        seen.started = true;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pipeFd, POLLIN, 0}};
        while (::poll(fds, 2, kWakeDeadlineMs) > 0) {
            if (fds[0].revents & POLLIN) {
                seen.woken = true;
                break;
            }
            char byte = 0;
            if ((fds[1].revents & POLLIN) && ::read(pipeFd, &byte, 1) == 1) ++seen.bytes;
        }
        seen.returned = true;
    };
}

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0) << std::strerror(errno); }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int readEnd() const { return fds_[0]; }
    void send() const { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

private:
    int fds_[2] = {-1, -1};
};

TEST(GatheringThread, RunsTheLoopOnItsOwnThreadUntilDestructionWakesAndJoinsIt) {
    Pipe pipe;
    Seen seen;
    std::string why;
    auto gathering = GatheringThread::start(loopOn(pipe.readEnd(), seen), why);
    ASSERT_TRUE(gathering) << why;
    EXPECT_TRUE(why.empty()) << why;
    ASSERT_TRUE(waitUntil([&] { return seen.started.load(); }, kPassedOnWithin, kLookEvery));
    EXPECT_NE(seen.thread, std::this_thread::get_id());

    for (int i = 0; i < 3; ++i) pipe.send();
    EXPECT_TRUE(waitUntil([&] { return seen.bytes == 3; }, kPassedOnWithin, kLookEvery)) << "the loop reads its own descriptors";
    EXPECT_FALSE(seen.returned) << "nothing but the destruction ends the loop";

    gathering.reset();
    EXPECT_TRUE(seen.returned) << "the destruction joins the thread";
    EXPECT_TRUE(seen.woken) << "the loop saw the wake, not its deadline";
}

// As when the X server goes away: the loop returns by itself, and the destruction still works.
TEST(GatheringThread, ALoopThatEndsByItselfIsJoinedAllTheSame) {
    std::atomic<bool> returned{false};
    std::string why;
    auto gathering = GatheringThread::start([&](int) { returned = true; }, why);
    ASSERT_TRUE(gathering) << why;
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, kPassedOnWithin, kLookEvery));
    gathering.reset();
    EXPECT_TRUE(returned);
}

// Every descriptor the limit allows is taken, so the eventfd cannot be made.
TEST(GatheringThread, WithoutAnEventfdNoThreadStartsAndTheReasonIsTheUsers) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Seen seen;
    std::string why;
    auto gathering = GatheringThread::start(loopOn(-1, seen), why);
    const int error = errno;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(gathering);
    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(seen.started);
    EXPECT_EQ(why, "impossibile avviare la raccolta degli eventi: troppi file aperti");
}

// A few errors the user meets opening a device read in the notice's words, not the system's; errors
// of one kind read alike; the rest keep the system's own text, in brackets after ours.
TEST(SystemReason, KnownErrorsInOurWordsTheRestWithTheSystemsText) {
    EXPECT_EQ(systemReason(ENOENT), "non esiste");
    EXPECT_EQ(systemReason(EACCES), "permesso di lettura negato");
    EXPECT_EQ(systemReason(EPERM), systemReason(EACCES)) << "both refuse the reading";
    EXPECT_EQ(systemReason(EPROTO), "errore di sistema (" + std::system_category().message(EPROTO) + ")");
}

}  // namespace
}  // namespace turnova::input
