#pragma once

// The program's window driven as a user drives it: xdotool moves the pointer, clicks and types on
// a private X server, and the program's answer to a ping says when it has taken what was sent.
// Free of gtest, so that the soak and latency tools drive the program the same way the
// end-to-end tests do, and report in their own way.

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/display_probe.h"
#include "ui/twips.h"

namespace turnova::test {

// A control's place in twips from the window's client area.
using Place = ui::Twips;
using ui::toPixels;

constexpr const char* kWindowTitle = "TURNOVA by Dolvek";

// How long the program may take to answer a ping: it answers within a loop pass or a load's
// window pump, well under a second even under the sanitizers; past this it is stuck.
constexpr auto kCatchUpWithin = std::chrono::seconds(5);

// Test thread only: one thread at a time, as the connection it pings through is its own.
class WindowDriver {
public:
    // Drives windows on `display`; xdotool runs in `environment`, which must name that display.
    WindowDriver(const std::string& display, std::vector<std::string> environment);
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;
    // Whether the connection to the display is open.
    bool open() const { return probe_.open(); }
    // The same connection, for reading the window's pixels.
    DisplayProbe& screen() { return probe_; }

    // Runs xdotool with `args`; whether it ended with status 0.
    bool xdo(const std::vector<std::string>& args);
    // The visible windows titled kWindowTitle (the program's window and any message box); with
    // `wait`, first waits until there is one.
    std::vector<std::string> titledWindows(bool wait = false);
    // Whether the program has taken every event sent to `window` so far: it answered a ping
    // within kCatchUpWithin.
    bool caughtUp(const std::string& window);

    enum class Outcome {
        Taken,     // the program answered the ping sent after the clicks
        NotSent,   // xdotool failed; failedStep names its command
        NotTaken,  // no answer within kCatchUpWithin
    };
    struct Click {
        Outcome outcome = Outcome::NotSent;
        std::string failedStep;
        int x = 0, y = 0;  // pixels in the window, where the pointer was sent
        std::chrono::steady_clock::time_point sentAt;  // when xdotool had sent the clicks
        // What went wrong, for a report; empty when the clicks were taken.
        std::string failure() const;
    };
    // Moves the pointer to (x, y) pixels in `window` and waits until it is there, clicks button 1
    // `clicks` times 80 ms apart, and waits until the program has taken the clicks (caughtUp).
    Click clickAt(const std::string& window, int x, int y, int clicks);
    // The same at a point inside a control, at fractions `fx`, `fy` of its size.
    Click click(const std::string& window, const Place& p, int clicks = 1, double fx = 0.5, double fy = 0.5);

private:
    std::vector<std::string> environment_;
    DisplayProbe probe_;
};

}  // namespace turnova::test
