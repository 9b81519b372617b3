#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "platform/common/file_descriptor.h"

namespace turnova::ui {

// SIGTERM (a logout, a shutdown, kill), SIGINT (Ctrl+C in the terminal) and SIGHUP (the terminal
// closed) end the program the way Escape does, from its event loop, rather than killing it in
// the middle of a sound: they are taken from a signalfd, never in a handler.
class EndingSignals final : public QObject {
    Q_OBJECT
public:
    // Main thread, before any other thread starts: the signals are blocked in every thread the
    // process will have, so that only the signalfd receives them. A signal that comes before an
    // EndingSignals exists waits for it.
    static void blockInEveryThread();

    // Event thread. Calls `end` with the signal's number from the event loop (also a nested one,
    // inside a deck's loop) once per signal received. Without a signalfd (the kernel refused
    // one), the signals are unblocked again and end the program as they would by default.
    explicit EndingSignals(std::function<void(int signal)> end);
    ~EndingSignals() override;

    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    void take();

    std::function<void(int)> end_;
    platform::FileDescriptor fd_;  // the signalfd
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace turnova::ui
