#pragma once

#include <chrono>

#include <QObject>

#include "platform/common/file_descriptor.h"

class QSocketNotifier;

namespace turnova::ui {

// Runs the window's events until a deadline finer than Qt's timers, which count whole
// milliseconds where a control loop pass lasts an eighth of one: a timerfd that the event loop
// watches wakes it at the deadline, and any event before then is run as it comes.
// Event thread only.
class EventWait : public QObject {
    Q_OBJECT
public:
    EventWait();
    ~EventWait() override;
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // Runs every pending event, then waits for more until `deadline` (steady_clock, which is
    // CLOCK_MONOTONIC). Where the timer cannot be made it returns after the pending events, so
    // that the loop runs unpaced rather than not at all.
    void until(std::chrono::steady_clock::time_point deadline);

private:
    platform::FileDescriptor timer_;  // the timerfd
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace turnova::ui
