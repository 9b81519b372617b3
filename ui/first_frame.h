#pragma once

#include <chrono>

class QWidget;

namespace turnova::ui {

// Longer than any display takes to show a window; past it the start goes on unseen.
constexpr std::chrono::milliseconds kFirstFrameLimit{2000};

// Runs the event loop until the shown `window` has painted its first frame (or `limit` has
// passed), so that what the start does next, opening the output and the input devices, comes
// after the user sees the window rather than before. Event thread only.
void awaitFirstFrame(QWidget& window, std::chrono::milliseconds limit = kFirstFrameLimit);

}  // namespace turnova::ui
