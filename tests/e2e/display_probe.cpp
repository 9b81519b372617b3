#include "tests/e2e/display_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace turnova::test {

namespace {

// A pixel outside the window or a window already gone is an answer here, not a fault.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

DisplayProbe::DisplayProbe(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    XSetErrorHandler(ignoreErrors);
}

DisplayProbe::~DisplayProbe() {
    if (display_) XCloseDisplay(display_);
}

std::optional<unsigned long> DisplayProbe::pixel(WindowId window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

bool DisplayProbe::offersCloseBox(WindowId window) {
    const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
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
