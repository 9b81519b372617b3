#pragma once

#include <functional>
#include <string>

#include <QtGlobal>

namespace turnova::ui {

// A display that goes away (the Wayland compositor ends, the X server dies) ends the set as
// SIGTERM does instead of cutting it. Qt says so through its message handler and leaves at once
// after it (_exit on Wayland, exit on X11, from whichever thread saw it first), so the end runs
// inside that message and never gives the thread back to Qt. One at a time in a process.
class DisplayLoss {
public:
    // Every other thread that sees the loss waits this long for the event thread to begin the end;
    // past it (the event thread is stuck inside Qt) that thread ends the set itself. The event
    // thread looks at the display at least once a loop pass or a few milliseconds when idle, so
    // a second without it is a thread that will not come.
    static constexpr int kTakeOverAfterMilliseconds = 1000;
    // The process's status after a lost display: an end the user did not ask for.
    static constexpr int kExitStatus = 1;

    // Event thread, once the application is made. On a lost display, one line naming it goes to
    // stderr, then `end` runs (on the event thread unless it is stuck); it must finish the set
    // without the display, and the process leaves with kExitStatus once it returns. Once the
    // event loop has ended, the set's end is main's own: a loss then waits for it.
    explicit DisplayLoss(std::function<void()> end);
    // Event thread: Qt's messages go back to the handler there was before.
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Whether Qt's `message` says the connection to the display is lost; any thread.
    static bool saysDisplayLost(const QString& message);
    // The line said for a lost display on `platform` (Qt's platform name), the display named as
    // `waylandDisplay` or `xDisplay` (the environment's variables; either may be null) say, with
    // Qt's own words after it.
    static std::string lostLine(const QString& platform, const char* waylandDisplay, const char* xDisplay,
                                const QString& message);
};

}  // namespace turnova::ui
