// The least that waking N times a second costs: a loop that only sleeps on an absolute timerfd
// deadline, each a period after the last, restarting from now when it falls behind, as the
// control loop schedules its passes. On SIGTERM it says on stderr how many passes it made and at
// what rate: "passes N in S s (R a second)".
// Usage: timerfd_loop PASSES_PER_SECOND
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// As the control loop's pacer: a loop further behind than this starts its schedule again.
constexpr std::int64_t kMaxCatchUpNs = 2'000'000;

volatile std::sig_atomic_t ended = 0;

std::int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const long rate = argc == 2 ? std::atol(argv[1]) : 0;
    if (rate <= 0 || rate > 1'000'000) {
        std::fprintf(stderr, "usage: timerfd_loop PASSES_PER_SECOND (1 to 1000000)\n");
        return 2;
    }
    // Without SA_RESTART, so that the signal ends the read it interrupts.
    struct sigaction onTerm {};
    onTerm.sa_handler = [](int) { ended = 1; };
    ::sigaction(SIGTERM, &onTerm, nullptr);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        std::perror("timerfd_loop: timerfd_create");
        return 2;
    }
    const std::int64_t periodNs = 1'000'000'000 / rate;
    const std::int64_t start = nowNs();
    std::int64_t scheduleStart = start, scheduled = 0, passes = 0;
    while (!ended) {
        ++passes;
        std::int64_t due = scheduleStart + ++scheduled * periodNs;
        if (const std::int64_t now = nowNs(); now - due > kMaxCatchUpNs) {
            scheduleStart = now;
            scheduled = 1;
            due = now + periodNs;
        }
        const itimerspec at{.it_interval = {}, .it_value = {.tv_sec = due / 1'000'000'000, .tv_nsec = due % 1'000'000'000}};
        if (::timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
            std::perror("timerfd_loop: timerfd_settime");
            return 2;
        }
        std::uint64_t expirations = 0;
        if (::read(timer, &expirations, sizeof expirations) < 0 && !ended) {
            std::perror("timerfd_loop: read");
            return 2;
        }
    }
    const double seconds = static_cast<double>(nowNs() - start) / 1e9;
    std::fprintf(stderr, "passes %lld in %.3f s (%.0f a second)\n", static_cast<long long>(passes), seconds,
                 static_cast<double>(passes) / seconds);
    return 0;
}
