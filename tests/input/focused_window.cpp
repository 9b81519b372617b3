/*
 * Opens its own X connection, maps a small window on it and gives it the focus, then asks the
 * server on request whether the focus is still there.
 */
#include "tests/input/focused_window.h"

#include <X11/Xlib.h>

namespace turnova::test {

struct FocusedWindow::Connection {
    Display* display = nullptr;
    Window window = None;
};

FocusedWindow::FocusedWindow(const std::string& display) : connection_(std::make_unique<Connection>()) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    connection_->display = d;
    connection_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XMapRaised(d, connection_->window);
    XSync(d, False);
    // Only a viewable window can take the focus, else the server answers BadMatch, so the mapping
    // is synced first.
    XSetInputFocus(d, connection_->window, RevertToParent, CurrentTime);
    XSync(d, False);
}

FocusedWindow::~FocusedWindow() {
    // Closing the connection destroys the window too.
    if (connection_->display) XCloseDisplay(connection_->display);
}

bool FocusedWindow::hasFocus() const {
    if (!connection_->display) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection_->display, &focus, &revert);
    return focus == connection_->window;
}

}  // namespace turnova::test
