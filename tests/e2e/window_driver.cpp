/*
 * Drives a window by running xdotool as a child process, and uses its own display connection to
 * learn when the program has caught up. A click on a control is turned from twips into pixels,
 * sent as a pointer move and then a button press, and confirmed by a ping. The result records how
 * far that sequence got.
 */
#include "tests/e2e/window_driver.h"

#include <sstream>
#include <utility>

#include "tests/e2e/control_places.h"
#include "tests/support/child_process.h"

namespace turnova::test {

WindowDriver::WindowDriver(const std::string& display, std::vector<std::string> environment)
    : environment_(std::move(environment)), probe_(display) {}

bool WindowDriver::xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = 0;
    captureOutput(argv, environment_, status);
    return status == 0;
}

std::vector<std::string> WindowDriver::titledWindows(bool wait) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (wait) argv.push_back("--sync");
    // xdotool takes the name as a regular expression, so the anchors keep out windows that merely
    // contain the title.
    argv.insert(argv.end(), {"--onlyvisible", "--name", std::string("^") + kWindowTitle + "$"});
    int status = 0;
    std::istringstream out(captureOutput(argv, environment_, status));
    std::vector<std::string> ids;
    for (std::string id; std::getline(out, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

bool WindowDriver::caughtUp(const std::string& window) {
    // The empty check must precede std::stoul, which throws when given no digits.
    return probe_.open() && !window.empty() && probe_.ping(std::stoul(window), kCatchUpWithin);
}

WindowDriver::Click WindowDriver::clickAt(const std::string& window, int x, int y, int clicks) {
    Click c;
    c.x = x;
    c.y = y;
    if (!xdo({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)})) {
        c.failedStep = "mousemove";
        // The outcome is still its initial NotSent here, which failure() pairs with the failed
        // step.
        return c;
    }
    if (!xdo({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"})) {
        c.failedStep = "click";
        return c;
    }
    // Taken before the ping, so the time excludes the wait for the program's answer.
    c.sentAt = std::chrono::steady_clock::now();
    c.outcome = caughtUp(window) ? Outcome::Taken : Outcome::NotTaken;
    return c;
}

std::string WindowDriver::Click::failure() const {
    const std::string where = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    switch (outcome) {
    case Outcome::Taken: return {};
    case Outcome::NotSent: return "xdotool " + failedStep + " failed for the click" + where;
    case Outcome::NotTaken:
        // count() is in seconds only because kCatchUpWithin has that type; another unit would make
        // this text wrong.
        return "the program did not take the click" + where + " within " + std::to_string(kCatchUpWithin.count()) +
               " s";
    }
    return {};
}

WindowDriver::Click WindowDriver::click(const std::string& window, const Place& p, int clicks, double fx, double fy) {
    // The fraction is applied in twips and truncated before conversion: left 300, width 1215 and
    // 0.5 give 907.
    return clickAt(window, toPixels(static_cast<int>(p.left + p.width * fx)),
                   toPixels(static_cast<int>(p.top + p.height * fy)), clicks);
}

}  // namespace turnova::test
