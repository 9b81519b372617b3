#include "ui/event_wait.h"

#include <sys/timerfd.h>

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
    // Only its readiness wakes the loop: setting the timer again clears it, so it is never read.
    if (timer_.valid()) notifier_ = new QSocketNotifier(timer_.get(), QSocketNotifier::Read, this);
}

// The notifier goes before the descriptor it watches.
EventWait::~EventWait() { delete notifier_; }

void EventWait::until(std::chrono::steady_clock::time_point deadline) {
    const itimerspec at{.it_interval = {}, .it_value = toTimespec(deadline)};
    // A pass that is already due runs the pending events alone. Otherwise each round runs what
    // has come (an input event, a paint, the timer itself) and returns; the timer is set again
    // every round, since an event may have run a loop of its own, which set it too.
    if (!timer_.valid() || std::chrono::steady_clock::now() >= deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    do {
        if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (std::chrono::steady_clock::now() < deadline);
}

}  // namespace turnova::ui
