#pragma once

#include <chrono>
#include <optional>
#include <string>

struct _XDisplay;

namespace turnova::bench {

// A connection of the bench's own to an X display that hears every top-level window being
// mapped (SubstructureNotify on the root window) and says when a window of a given title was:
// finer than polling for the window, as xdotool's --sync does, and free of what the window
// itself draws. The thread that made it only.
class MapWatch {
public:
    explicit MapWatch(const std::string& displayName);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    bool open() const { return display_ != nullptr; }

    // Drops what the display has said so far, so that the next wait hears only later maps.
    void drain();
    // Waits up to `deadline` for a top-level window titled `title` to be mapped; the time its
    // MapNotify reached this connection, or nothing when none came.
    std::optional<std::chrono::steady_clock::time_point> awaitMap(const std::string& title,
                                                                 std::chrono::milliseconds deadline);

private:
    // The window's _NET_WM_NAME, else its WM_NAME; empty when it has none or is already gone.
    std::string titleOf(unsigned long window);

    _XDisplay* display_;
};

}  // namespace turnova::bench
