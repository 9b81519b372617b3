#include "ui/event_wait.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace turnova::ui {

namespace {

static_assert(std::chrono::steady_clock::is_steady);

timespec toTimespec(std::chrono::steady_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    return {.tv_sec = static_cast<time_t>(seconds.count()),
            .tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
}

}  // namespace

EventWait::EventWait() : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (timer_ < 0) return;
    notifier_ = new QSocketNotifier(timer_, QSocketNotifier::Read, this);
    // Reading the expirations clears the descriptor, so that the next wait blocks again.
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
    });
}

EventWait::~EventWait() {
    delete notifier_;
    if (timer_ >= 0) ::close(timer_);
}

void EventWait::until(std::chrono::steady_clock::time_point deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (timer_ < 0) return;
    const itimerspec at{.it_interval = {}, .it_value = toTimespec(deadline)};
    // Each round runs what has come (an input event, a paint, the timer itself) and returns. The
    // timer is set again every round: an event may have run a loop of its own, which set it too.
    while (std::chrono::steady_clock::now() < deadline) {
        if (::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) != 0) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace turnova::ui
