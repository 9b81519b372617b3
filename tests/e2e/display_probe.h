#pragma once

// The test's own connection to a private X display: reads the pixels of a window and sends it
// what a window manager sends when its close box is clicked. Test thread only.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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
    // A rectangle of the window, pixels in rows from the top left, as 0xRRGGBB; nothing when it
    // cannot be read.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<unsigned long> pixels;
        unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
        bool operator==(const Image&) const = default;
    };
    std::optional<Image> grab(WindowId window, int x, int y, int width, int height);
    // Sends the window _NET_WM_PING, as a window manager does, and waits up to `deadline` for
    // the answer. The program answers from its event thread once it has taken every event that
    // reached it before, so an answer says that what was sent to it earlier (a click, a key)
    // has been taken.
    bool ping(WindowId window, std::chrono::milliseconds deadline);
    // Whether the window takes part in WM_DELETE_WINDOW, the protocol behind a close box.
    bool offersCloseBox(WindowId window);
    // Sends the WM_DELETE_WINDOW client message and flushes it to the server.
    void pressCloseBox(WindowId window);

private:
    _XDisplay* display_;
    long pings_ = 0;  // tells one answer from a late answer to an earlier ping
};

}  // namespace turnova::test
