#pragma once

#include <string_view>

#include "engine/deck_panel.h"
#include "tests/e2e/window_driver.h"

namespace turnova::test {

// Where the program puts a deck's control, in twips, as its own table of controls
// (ui/control_table.cpp) gives it: `role` is the row's role there. A role the table does not
// have is the test's own fault: std::logic_error names it. Any thread.
Place controlPlace(std::string_view role, engine::Side side);

// A pixel of the window, from its top left corner.
struct Pixel {
    int x, y;
};
// The pixel at the middle of a place.
Pixel middleOf(const Place& p);

// The controls the end-to-end tests, the soak and the timing tools click and look at.
namespace places {
inline const Place kLeftFileList = controlPlace("file list", engine::Side::Left);
inline const Place kLeftPathDisplay = controlPlace("path display", engine::Side::Left);
inline const Place kLeftPlay = controlPlace("play button", engine::Side::Left);
inline const Place kLeftStop = controlPlace("stop button", engine::Side::Left);
inline const Place kLeftRemixSpeed = controlPlace("remix speed field", engine::Side::Left);
inline const Place kLeftRemix = controlPlace("Remix button", engine::Side::Left);
inline const Place kLeftRemixLamp = controlPlace("Remix lamp", engine::Side::Left);
inline const Place kLeftFrequency = controlPlace("Frequency button", engine::Side::Left);
inline const Place kLeftFrequencyLamp = controlPlace("Frequency lamp", engine::Side::Left);
inline const Place kLeftReset = controlPlace("reset button", engine::Side::Left);
inline const Place kLeftPan = controlPlace("Pan button", engine::Side::Left);
inline const Place kLeftPanLamp = controlPlace("Pan lamp", engine::Side::Left);
inline const Place kLeftDoubleVoice = controlPlace("double voice button", engine::Side::Left);
inline const Place kLeftDoubleLamp = controlPlace("double voice lamp", engine::Side::Left);
inline const Place kLeftDoubleDelay = controlPlace("double delay slider", engine::Side::Left);
inline const Place kLeftInversion = controlPlace("fast pan inversion button", engine::Side::Left);
inline const Place kLeftInversionLamp = controlPlace("fast pan inversion lamp", engine::Side::Left);
inline const Place kLeftInversionPeriod = controlPlace("inversion period field", engine::Side::Left);
inline const Place kRightFileList = controlPlace("file list", engine::Side::Right);
inline const Place kRightPlay = controlPlace("play button", engine::Side::Right);
inline const Place kRightStop = controlPlace("stop button", engine::Side::Right);
inline const Place kRightRemixLamp = controlPlace("Remix lamp", engine::Side::Right);
// Between the decks, where nothing reacts to the pointer, in pixels from the window's corner.
inline const int kRestX = toPixels(6100), kRestY = toPixels(4500);
}  // namespace places

}  // namespace turnova::test
