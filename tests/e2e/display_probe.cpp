/*
 * Talks to an X server over one Xlib connection that the constructor opens and the other methods
 * share, so open() must be true before any of them is called. Pixel reads wait for the server's
 * reply and hand back plain numbers, while a ping or a close request is a ClientMessage sent
 * straight to the window. Only ping() takes events off the queue, and it drops those that are not
 * its answer.
 */
#include "tests/e2e/display_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace turnova::test {

namespace {

// A pixel outside the window or a window already gone is an answer here, not a fault.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

DisplayProbe::DisplayProbe(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    // The handler holds for the whole process, not for this connection alone. Xlib's default one
    // would exit the test on a BadWindow or BadMatch; with this one XGetImage returns null
    // instead.
    XSetErrorHandler(ignoreErrors);
}

DisplayProbe::~DisplayProbe() {
    if (display_) XCloseDisplay(display_);
}

std::optional<unsigned long> DisplayProbe::pixel(WindowId window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // Drops whatever lies above the 24 colour bits: 0xFFFF0000 becomes 0xFF0000.
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

std::optional<DisplayProbe::Image> DisplayProbe::grab(WindowId window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Image grabbed{width, height, {}};
    grabbed.pixels.reserve(static_cast<std::size_t>(width * height));
    // Row by row, the order Image::at() relies on: with width 4, (1, 2) is index 9.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) grabbed.pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
    XDestroyImage(image);
    return grabbed;
}

bool DisplayProbe::ping(WindowId window, std::chrono::milliseconds deadline) {
    const Window root = DefaultRootWindow(display_);
    // The answer goes to the root window, to whoever watches its structure.
    XSelectInput(display_, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom netWmPing = XInternAtom(display_, "_NET_WM_PING", False);
    // A new number for each ping: an answer to ping 1 that arrives during ping 2 fails the
    // comparison below.
    const long stamp = ++pings_;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(netWmPing);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    // With an empty event mask the server delivers to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);

    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The queue is emptied before poll(), which sees only the socket and not events Xlib has
        // already read from it.
        while (XPending(display_) > 0) {
            XEvent answer;
            XNextEvent(display_, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == netWmPing && answer.xclient.data.l[1] == stamp)
                return true;
        }
        // Taken anew each round, so unrelated events cannot stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(left.count()));
    }
}

bool DisplayProbe::offersCloseBox(WindowId window) {
    const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    // Zero when the window has no such property; the answer then stays false.
    if (XGetWMProtocols(display_, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return found;
}

void DisplayProbe::pressCloseBox(WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

}  // namespace turnova::test
