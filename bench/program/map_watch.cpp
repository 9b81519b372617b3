/*
 * Selects map notices on the root window over a private X connection and compares the title of
 * each newly mapped window with the one awaited. The constructor subscribes, drain() empties the
 * queue, and awaitMap() alternates between reading queued events and sleeping on the socket. Those
 * two use the connection unchecked, so open() must be true before either is called.
 */
#include "bench/program/map_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace turnova::bench {

namespace {

// A window may be gone before its title is asked for; that is no reason to end the bench, which
// Xlib's own handler would.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

MapWatch::MapWatch(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip makes the server act on the selection before the constructor returns, so a
    // window mapped right afterwards is heard.
    XSync(display_, False);
}

MapWatch::~MapWatch() {
    if (display_) XCloseDisplay(display_);
}

void MapWatch::drain() {
    XSync(display_, False);
    XEvent event;
    while (XPending(display_) > 0) XNextEvent(display_, &event);
}

std::string MapWatch::titleOf(unsigned long window) {
    // The handler is shared by the whole process, so it is swapped only for these requests and put
    // back at the end.
    const auto previous = XSetErrorHandler(ignoreError);
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    char* name = nullptr;
    if (title.empty() && XFetchName(display_, window, &name) && name) title = name;
    if (name) XFree(name);
    // Brings in any error still on its way while ignoreError is in force.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return title;
}

std::optional<std::chrono::steady_clock::time_point> MapWatch::awaitMap(const std::string& title,
                                                                       std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Taken as the connection wakes, before any title is asked for: the notices that came
        // together came at this moment.
        const auto heard = std::chrono::steady_clock::now();
        // Xlib's queue is emptied before poll, since events it has already read, for instance
        // during titleOf's round trips, no longer wake the socket.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify && titleOf(event.xmap.window) == title) return heard;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // The time left was cut to whole milliseconds, hence the one added: 2.7 ms left becomes 2,
        // and poll waits up to 3 rather than waking early.
        pollfd connection{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        ::poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace turnova::bench
