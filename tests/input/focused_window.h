#pragma once

#include <memory>
#include <string>

namespace turnova::test {

// A plain X window of the test's own, mapped and given the focus on the display, so that a test
// can check what is read while some other client's window has the focus. Kept apart from the
// tests because Xlib's macros (None, Bool, ...) clash with GoogleTest's names.
class FocusedWindow {
public:
    explicit FocusedWindow(const std::string& display);
    ~FocusedWindow();
    // A round trip to the server: whether the focus is still on this window.
    bool hasFocus() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace turnova::test
