/*
 * Creates input devices in the kernel through uinput and plays a hand's events on them. make
 * chooses the describe function for the kind, which fills a libevdev description, has uinput build
 * the device from it and, where udev's daemon runs, waits until udev has processed the node. From
 * then on the object owns both the description and the device. The gestures check kind_ first,
 * then write single events with send and close each frame with report; the first write that fails
 * ends the gesture with false.
 */
#include "tests/vm/virtual_device.h"

#include <grp.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/support/wait_until.h"

namespace turnova::test {

namespace {

using namespace std::chrono_literals;

// The clickpad: 100 by 60 mm at 30 units a millimetre, a resolution of the order laptops' pads
// give; two slots, the fewest a multitouch pad has.
constexpr int kPadUnitsPerMillimetre = 30;
// With the resolution above, the x axis runs from 0 to 100 * 30 = 3000 and the y axis from 0 to 60
// * 30 = 1800.
constexpr int kPadWidthMillimetres = 100;
constexpr int kPadHeightMillimetres = 60;
constexpr int kPadSlots = 2;
// The value -1, which swipeRight sends to lift the finger, lies outside this range: the multitouch
// protocol keeps it for the end of a contact.
constexpr int kLargestTrackingId = 65535;
// Reports come at about 100 Hz from a touchpad and at 125 Hz (USB's default polling) from a
// mouse: a stroke lasts as long as a hand's would.
constexpr auto kPadReportPeriod = 10ms;
constexpr auto kMouseReportPeriod = 8ms;

// The minimum, fuzz and flat stay 0 from the value initialisation, so an axis runs from 0 to
// `maximum` inclusive. The resolution is in units a millimetre for positions, and 0 for axes that
// measure no length, such as slots.
input_absinfo axis(int maximum, int resolution) {
    input_absinfo a{};
    a.maximum = maximum;
    a.resolution = resolution;
    return a;
}

// On the virtual bus, the product ids only tell the three devices apart.
void describeKeyboard(libevdev* d) {
    libevdev_set_name(d, "turnova test keyboard");
    libevdev_set_id_bustype(d, BUS_VIRTUAL);
    libevdev_set_id_product(d, 1);
    libevdev_enable_event_type(d, EV_KEY);
    // The keys of a PC keyboard's main block and keypad: udev calls a device with all the first
    // ones a keyboard.
    for (unsigned key = KEY_ESC; key <= KEY_KPDOT; ++key) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
}

// The button property together with a lone BTN_LEFT tells readers that the whole pad is the
// button, with no separate right button to expect.
void describeClickpad(libevdev* d) {
    libevdev_set_name(d, "turnova test clickpad");
    libevdev_set_id_bustype(d, BUS_VIRTUAL);
    libevdev_set_id_product(d, 2);
    libevdev_enable_event_type(d, EV_KEY);
    for (unsigned key : {BTN_LEFT, BTN_TOUCH, BTN_TOOL_FINGER}) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
    libevdev_enable_event_type(d, EV_ABS);
    const input_absinfo x = axis(kPadWidthMillimetres * kPadUnitsPerMillimetre, kPadUnitsPerMillimetre);
    const input_absinfo y = axis(kPadHeightMillimetres * kPadUnitsPerMillimetre, kPadUnitsPerMillimetre);
    // Slots count from 0, so the maximum is one less than their number: 1 for two slots.
    const input_absinfo slot = axis(kPadSlots - 1, 0);
    const input_absinfo trackingId = axis(kLargestTrackingId, 0);
    // Absolute axes need their input_absinfo, where keys and relative axes take null. The
    // single-touch and multitouch positions share one range, so swipeRight can write the same
    // numbers to both.
    libevdev_enable_event_code(d, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(d, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_SLOT, &slot);
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_POSITION_Y, &y);
    libevdev_enable_event_code(d, EV_ABS, ABS_MT_TRACKING_ID, &trackingId);
    libevdev_enable_property(d, INPUT_PROP_POINTER);
    libevdev_enable_property(d, INPUT_PROP_BUTTONPAD);
}

// Also the base of the pointing stick and of the mouse with keys, which add to it: what is enabled
// here, they have too.
void describeMouse(libevdev* d) {
    libevdev_set_name(d, "turnova test mouse");
    libevdev_set_id_bustype(d, BUS_VIRTUAL);
    libevdev_set_id_product(d, 3);
    libevdev_enable_event_type(d, EV_REL);
    libevdev_enable_event_code(d, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(d, EV_REL, REL_Y, nullptr);
    libevdev_enable_event_type(d, EV_KEY);
    for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
}

// describeMouse has to come first, since it sets a name and product id of its own that the lines
// after it replace.
void describePointingStick(libevdev* d) {
    describeMouse(d);
    libevdev_set_name(d, "turnova-vm pointing stick");
    libevdev_set_id_product(d, 4);
    libevdev_enable_property(d, INPUT_PROP_POINTER);
    libevdev_enable_property(d, INPUT_PROP_POINTING_STICK);
}

// A mouse whose side keys send browser keys, as many do: keys, but not a keyboard's.
void describeMouseWithKeys(libevdev* d) {
    describeMouse(d);
    libevdev_set_name(d, "turnova-vm mouse with keys");
    libevdev_set_id_product(d, 5);
    for (unsigned key : {KEY_BACK, KEY_FORWARD}) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
}

// Buttons but no relative axes: that is what sets it apart from the combined keyboard and mouse
// below.
void describeKeyboardWithButtons(libevdev* d) {
    describeKeyboard(d);
    libevdev_set_name(d, "turnova-vm keyboard with buttons");
    libevdev_set_id_product(d, 6);
    for (unsigned key : {BTN_LEFT, BTN_RIGHT}) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
}

void describeKeyboardAndMouse(libevdev* d) {
    describeKeyboard(d);
    libevdev_set_name(d, "turnova-vm keyboard and mouse");
    libevdev_set_id_product(d, 7);
    libevdev_enable_event_type(d, EV_REL);
    libevdev_enable_event_code(d, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(d, EV_REL, REL_Y, nullptr);
    for (unsigned key : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) libevdev_enable_event_code(d, EV_KEY, key, nullptr);
}

// Whether udev has taken the node in: written its database entry and given it to the input group.
bool takenInByUdev(const std::string& node, gid_t inputGroup) {
    // The node may not exist yet when this is first asked, so a failed stat means "not yet" and
    // not an error. Both signs are needed, as the group and the database entry are separate steps
    // of udev's work.
    struct stat s {};
    if (::stat(node.c_str(), &s) != 0 || s.st_gid != inputGroup) return false;
    // Database entries of character devices are named by device number: an event node numbered
    // 13:65 has the entry c13:65.
    const std::string entry =
        "/run/udev/data/c" + std::to_string(major(s.st_rdev)) + ":" + std::to_string(minor(s.st_rdev));
    return ::access(entry.c_str(), F_OK) == 0;
}

}  // namespace

std::unique_ptr<VirtualDevice> VirtualDevice::make(Kind kind, std::chrono::milliseconds deadline, std::string& why) {
    // The daemon's control socket stands for the daemon itself. Without it nobody would write the
    // database entry, and the wait below could only run out.
    const bool udev = ::access("/run/udev/control", F_OK) == 0;
    const group* input = udev ? ::getgrnam("input") : nullptr;
    if (udev && !input) {
        why = "udev runs but there is no input group";
        return nullptr;
    }
    // The 0 is a mere filler: the group is compared only when udev runs, and then `input` is not
    // null.
    const gid_t inputGroup = input ? input->gr_gid : 0;
    libevdev* description = libevdev_new();
    if (!description) {
        why = "libevdev_new failed";
        return nullptr;
    }
    switch (kind) {
        case Kind::Keyboard: describeKeyboard(description); break;
        case Kind::Clickpad: describeClickpad(description); break;
        case Kind::Mouse: describeMouse(description); break;
        case Kind::PointingStick: describePointingStick(description); break;
        case Kind::MouseWithKeys: describeMouseWithKeys(description); break;
        case Kind::KeyboardWithButtons: describeKeyboardWithButtons(description); break;
        case Kind::KeyboardAndMouse: describeKeyboardAndMouse(description); break;
    }
    libevdev_uinput* device = nullptr;
    // With the managed mode libevdev opens /dev/uinput itself and closes it again when the device
    // is destroyed. Failure comes back as a negative errno, hence -made for strerror.
    const int made = libevdev_uinput_create_from_device(description, LIBEVDEV_UINPUT_OPEN_MANAGED, &device);
    if (made != 0) {
        why = std::string("uinput refused ") + libevdev_get_name(description) + ": " + std::strerror(-made);
        // No object owns the description yet, so it is freed by hand, after its name has gone into
        // `why`.
        libevdev_free(description);
        return nullptr;
    }
    const char* node = libevdev_uinput_get_devnode(device);
    // The constructor is private, which rules out make_unique. From here on `result` owns both
    // handles, so the failures below only return and its destructor removes the device. A null
    // node becomes an empty string, which the next check catches.
    std::unique_ptr<VirtualDevice> result(
        new VirtualDevice(kind, description, device, node ? node : "", libevdev_get_name(description)));
    if (result->node_.empty()) {
        why = result->name_ + ": the kernel gave it no event node";
        return nullptr;
    }
    if (udev && !waitUntil([&] { return takenInByUdev(result->node_, inputGroup); }, deadline)) {
        why = result->name_ + " (" + result->node_ + "): udev did not take it in within " +
              std::to_string(deadline.count()) + " ms";
        return nullptr;
    }
    return result;
}

VirtualDevice::VirtualDevice(Kind kind, libevdev* description, libevdev_uinput* device, std::string node,
                             std::string name)
    : kind_(kind), description_(description), device_(device), node_(std::move(node)), name_(std::move(name)) {}

VirtualDevice::~VirtualDevice() {
    libevdev_uinput_destroy(device_);
    libevdev_free(description_);
}

// Zero is libevdev's success; the errno of a failure is dropped. The event joins the current
// frame, which stays open until report.
bool VirtualDevice::send(unsigned type, unsigned code, int value) {
    return libevdev_uinput_write_event(device_, type, code, value) == 0;
}

bool VirtualDevice::report() { return send(EV_SYN, SYN_REPORT, 0); }

// Moving 10 units at 4 a report sends 4, 4 and 2. A perReport of 0 or less is refused, since the
// loop would never reach `units`; with `units` at 0 or less nothing is sent and the answer is
// true.
bool VirtualDevice::moveRight(int units, int perReport) {
    bool ok = kind_ == Kind::Mouse && perReport > 0;
    for (int moved = 0; ok && moved < units; moved += perReport) {
        // The pause falls between reports only, so a move of a single report returns without
        // waiting.
        if (moved > 0) std::this_thread::sleep_for(kMouseReportPeriod);
        ok = send(EV_REL, REL_X, std::min(perReport, units - moved)) && report();
    }
    return ok;
}

bool VirtualDevice::moveBy(int counts) { return kind_ == Kind::Mouse && send(EV_REL, REL_X, counts) && report(); }

// Two frames, so that readers see the key go down before it comes up. Only the plain keyboard kind
// is accepted; the other kinds with keys use press.
bool VirtualDevice::tap(int key) { return kind_ == Kind::Keyboard && press(key, true) && press(key, false); }

bool VirtualDevice::press(int code, bool down) {
    return kind_ != Kind::Clickpad && send(EV_KEY, static_cast<unsigned>(code), down ? 1 : 0) && report();
}

// From 20 mm over 3 mm, x goes 600, 630, 660, 690 while y stays at 60 / 2 * 30 = 900. Nothing
// clamps the path, so the caller keeps it within the pad's 100 mm.
bool VirtualDevice::swipeRight(int fromMillimetres, int millimetres) {
    if (kind_ != Kind::Clickpad) return false;
    const int y = kPadHeightMillimetres / 2 * kPadUnitsPerMillimetre;
    // Writes a position without closing the frame, so that the touch-down events can share the
    // first one.
    auto at = [&](int mm) {
        const int x = mm * kPadUnitsPerMillimetre;
        return send(EV_ABS, ABS_MT_POSITION_X, x) && send(EV_ABS, ABS_MT_POSITION_Y, y) && send(EV_ABS, ABS_X, x) &&
               send(EV_ABS, ABS_Y, y);
    };
    // The slot is selected before the tracking id, which opens a new contact in it. A fresh id for
    // each swipe keeps one finger's stroke from being taken for the continuation of the last.
    bool ok = send(EV_ABS, ABS_MT_SLOT, 0) && send(EV_ABS, ABS_MT_TRACKING_ID, nextTrackingId_++) &&
              at(fromMillimetres) && send(EV_KEY, BTN_TOUCH, 1) && send(EV_KEY, BTN_TOOL_FINGER, 1) && report();
    // Starts at 1 because the first frame has already put the finger at the starting point; with
    // `millimetres` at 0 the finger is only put down and lifted.
    for (int mm = 1; ok && mm <= millimetres; ++mm) {
        std::this_thread::sleep_for(kPadReportPeriod);
        ok = at(fromMillimetres + mm) && report();
    }
    std::this_thread::sleep_for(kPadReportPeriod);
    // Tracking id -1 ends the contact in the slot, and the touch and finger keys go up in the same
    // frame. After an earlier failure none of this is sent.
    return ok && send(EV_ABS, ABS_MT_TRACKING_ID, -1) && send(EV_KEY, BTN_TOUCH, 0) &&
           send(EV_KEY, BTN_TOOL_FINGER, 0) && report();
}

}  // namespace turnova::test
