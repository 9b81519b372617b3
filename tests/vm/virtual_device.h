#pragma once

// Input devices made through uinput, shaped as a laptop's keyboard, clickpad and pointing stick
// and a USB mouse are: the kernel gives each an event node, and where udev's daemon runs (the
// test guest) it types it and hands it to the input group as it would a real one. The test
// guest's tests and the input tests on any machine with /dev/uinput use them. Test thread only.

#include <chrono>
#include <memory>
#include <string>

struct libevdev;
struct libevdev_uinput;

namespace turnova::test {

class VirtualDevice {
public:
    // Beside the three: a laptop's pointing stick, a mouse with a few keys of its own, a keyboard
    // that also reports mouse buttons and a combined receiver's keyboard and mouse on one node.
    enum class Kind { Keyboard, Clickpad, Mouse, PointingStick, MouseWithKeys, KeyboardWithButtons, KeyboardAndMouse };

    // Makes the device and, where udev's daemon runs, waits up to `deadline` until udev has
    // taken it in (its database entry written, the node given to the input group). Null with
    // why set when it cannot.
    static std::unique_ptr<VirtualDevice> make(Kind kind, std::chrono::milliseconds deadline, std::string& why);
    // Removes the device from the kernel.
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    Kind kind() const { return kind_; }
    // The event node, /dev/input/eventN.
    const std::string& node() const { return node_; }
    const std::string& name() const { return name_; }

    // Mouse: `units` counts of REL_X in reports of `perReport`, as a mouse reports while it is
    // moved to the right. Whether the kernel took every report.
    bool moveRight(int units, int perReport);
    // Mouse: one report of `counts` of REL_X (negative: to the left).
    bool moveBy(int counts);
    // Keyboard: a key's press and release.
    bool tap(int key);
    // Keyboard or mouse: one report of a key or button going down or up.
    bool press(int code, bool down);
    // Clickpad: one finger put down `fromMillimetres` from the left edge, half way down, moved
    // `millimetres` to the right one millimetre a report, and lifted.
    bool swipeRight(int fromMillimetres, int millimetres);

private:
    VirtualDevice(Kind kind, libevdev* description, libevdev_uinput* device, std::string node, std::string name);
    // One event; a frame ends with SYN_REPORT.
    bool send(unsigned type, unsigned code, int value);
    bool report();

    Kind kind_;
    libevdev* description_;
    libevdev_uinput* device_;
    std::string node_;
    std::string name_;
    int nextTrackingId_ = 1;
};

}  // namespace turnova::test
