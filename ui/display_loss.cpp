#include "ui/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

namespace turnova::ui {

namespace {

constexpr std::chrono::milliseconds kTakeOver{DisplayLoss::kTakeOverAfterMilliseconds};

struct LossState {
    std::function<void()> end;
    QtMessageHandler previous = nullptr;
    std::atomic<bool> begun{false};  // a thread has begun the end; the others never return to Qt
    // The event loop has ended: main finishes the set itself, and Qt's own exit may follow once it
    // has (a window torn down on a dead display).
    std::atomic<bool> mainEnds{false};
    QMetaObject::Connection loopEnd;
};

LossState& lossState() {
    static LossState state;
    return state;
}

bool onEventThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::string lineFor(const QString& message) {
    return DisplayLoss::lostLine(QGuiApplication::platformName(), std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("DISPLAY"), message);
}

[[noreturn]] void waitForever() {
    for (;;) ::pause();
}

// The thread that takes the end: says the line, ends the set, leaves. Qt's own exit is never
// reached, as this does not return.
[[noreturn]] void endSet(const std::string& line) {
    std::cerr << line << '\n';
    if (const std::function<void()>& end = lossState().end) end();
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(DisplayLoss::kExitStatus);
}

void takeOnEventThread(const std::string& line) {
    if (lossState().begun.exchange(true)) waitForever();
    endSet(line);
}

// Any thread: Qt's messages while a DisplayLoss exists.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LossState& state = lossState();
    if (!DisplayLoss::saysDisplayLost(message)) {
        if (state.previous)
            state.previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    if (state.mainEnds.load()) {
        // Main's end takes well under this; a wait without end would hold Qt's own teardown, which
        // waits for this thread.
        if (!onEventThread()) std::this_thread::sleep_for(kTakeOver);
        if (state.previous) state.previous(type, context, message);
        return;
    }
    const std::string line = lineFor(message);
    if (onEventThread()) takeOnEventThread(line);
    // The event thread learns of the loss from its own next call into Qt's display code, or from
    // this, should it be asleep; while it ends the set, this thread must not get back to Qt's exit.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [line] { takeOnEventThread(line); }, Qt::QueuedConnection);
    const auto giveUp = std::chrono::steady_clock::now() + kTakeOver;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (state.begun.load()) waitForever();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (state.begun.exchange(true)) waitForever();
    endSet(line + " (la fine passa da un altro thread: quello della finestra non risponde)");
}

}  // namespace

DisplayLoss::DisplayLoss(std::function<void()> end) {
    LossState& state = lossState();
    if (state.end) throw std::logic_error("a DisplayLoss exists already");
    state.end = std::move(end);
    state.loopEnd = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                     [] { lossState().mainEnds = true; });
    state.previous = qInstallMessageHandler(handleMessage);
}

DisplayLoss::~DisplayLoss() {
    LossState& state = lossState();
    qInstallMessageHandler(state.previous);
    QObject::disconnect(state.loopEnd);
    state.end = nullptr;
    state.previous = nullptr;
}

bool DisplayLoss::saysDisplayLost(const QString& message) {
    // Qt's own words, the same in 6.4 and 6.8: a compositor gone or a protocol error that ends the
    // connection on Wayland, a broken connection on X11.
    return message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")) ||
           message.startsWith(QLatin1String("The X11 connection broke"));
}

std::string DisplayLoss::lostLine(const QString& platform, const char* waylandDisplay, const char* xDisplay,
                                  const QString& message) {
    std::string display;
    if (platform.startsWith(QLatin1String("wayland")))
        display = std::string("Wayland \"") + (waylandDisplay && *waylandDisplay ? waylandDisplay : "wayland-0") + "\"";
    else if (platform == QLatin1String("xcb"))
        display = std::string("X \"") + (xDisplay && *xDisplay ? xDisplay : "?") + "\"";
    else
        display = "\"" + platform.toStdString() + "\"";
    return "turnova: il display " + display + " non c'è più (" + message.toStdString() +
           "): il programma termina";
}

}  // namespace turnova::ui
