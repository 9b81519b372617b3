/*
 * Turns three termination signals into calls made from the Qt event loop. One signal set serves
 * the mask, the signalfd and the unblocking on failure, so they agree. Blocking comes first, as an
 * unblocked signal would take its default action instead of staying pending for the descriptor.
 */
#include "ui/ending_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace turnova::ui {

namespace {

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

}  // namespace

void EndingSignals::blockInEveryThread() {
    const sigset_t set = endingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndingSignals::EndingSignals(std::function<void(int)> end) : end_(std::move(end)) {
    const sigset_t set = endingSignals();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_.valid()) {
        std::cerr << "turnova: segnali: niente signalfd (" << std::strerror(errno)
                  << "); SIGTERM, SIGINT e SIGHUP chiudono il programma all'istante\n";
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        // notifier_ stays null here, so take() is never connected.
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EndingSignals::take);
}

// The notifier goes before the descriptor it watches.
EndingSignals::~EndingSignals() { notifier_.reset(); }

void EndingSignals::take() {
    signalfd_siginfo info;
    // One activation may cover several signals: with SIGINT and SIGTERM pending, end_ runs twice,
    // then the non-blocking read fails and ends the loop.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        end_(static_cast<int>(info.ssi_signo));
}

}  // namespace turnova::ui
