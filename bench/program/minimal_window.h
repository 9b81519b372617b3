#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "ui/control_table.h"
#include "ui/form1.h"

namespace turnova::bench {

// The minimal window the program benches hold the program against: the program's own size, a
// title of its own to be found by.
constexpr const char* kMinimalWindowTitle = "minimal window";
constexpr int kMinimalWindowWidth = ui::toPixels(ui::Form1::kClientWidthTwips);     // pixels
constexpr int kMinimalWindowHeight = ui::toPixels(ui::Form1::kClientHeightTwips);   // pixels

// Its status once SIGTERM has ended it: it leaves the signal to its default action.
constexpr int kMinimalWindowEndStatus = 128 + SIGTERM;

// Its command line (the minimal_window target).
inline std::vector<std::string> minimalWindowCommand() {
    return {BENCH_MINIMAL_WINDOW, std::to_string(kMinimalWindowWidth), std::to_string(kMinimalWindowHeight),
            kMinimalWindowTitle};
}

}  // namespace turnova::bench
