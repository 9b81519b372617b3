#pragma once

// The test's own connection to a private X display: reads the pixels of a window and sends it
// what a window manager sends when its close box is clicked. Test thread only.

#include <optional>
#include <string>

struct _XDisplay;

namespace turnova::test {

class DisplayProbe {
public:
    using WindowId = unsigned long;  // an X window

    explicit DisplayProbe(const std::string& displayName);
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    bool open() const { return display_ != nullptr; }

    // The pixel at (x, y) pixels in the window, as 0xRRGGBB; nothing when it cannot be read.
    std::optional<unsigned long> pixel(WindowId window, int x, int y);
    // Whether the window takes part in WM_DELETE_WINDOW, the protocol behind a close box.
    bool offersCloseBox(WindowId window);
    // Sends the WM_DELETE_WINDOW client message and flushes it to the server.
    void pressCloseBox(WindowId window);

private:
    _XDisplay* display_;
};

}  // namespace turnova::test
