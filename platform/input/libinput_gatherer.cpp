#include "platform/input/libinput_gatherer.h"

#include <dirent.h>
#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "platform/common/file_descriptor.h"
#include "platform/input/system_reason.h"

namespace turnova::input {

namespace {

// A touchpad's unaccelerated motion comes in its own units (so many per millimetre); it is brought
// to those of a mouse of this resolution, libinput's reference device, so that a swipe across a
// touchpad moves a mode about as far as the same stroke of a mouse.
constexpr double kReferenceDotsPerInch = 1000;
constexpr double kMillimetresPerInch = 25.4;
// libinput's wheel unit: one notch of a wheel is this many, finer wheels report fractions.
constexpr double kWheelV120PerNotch = 120;

bool isEventNode(const std::string& name) { return name.rfind("event", 0) == 0; }

std::string nodeName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lets through this descriptor only Escape of the keyboard keys, and every button, motion and
// touch event: the kernel drops the rest before this program could see them. A kernel without
// masks (before 4.4) passes everything; only Escape is read of it all the same.
void maskOtherKeys(int fd) {
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    const auto keep = [&](unsigned from, unsigned to) {
        for (unsigned code = from; code <= to; ++code) bits[code / 8] |= static_cast<unsigned char>(1u << (code % 8));
    };
    keep(KEY_ESC, KEY_ESC);
    keep(BTN_MISC, BTN_GEAR_UP);
    keep(BTN_DPAD_UP, BTN_DPAD_RIGHT);
    keep(BTN_TRIGGER_HAPPY, BTN_TRIGGER_HAPPY40);
    input_mask mask{EV_KEY, sizeof bits, reinterpret_cast<std::uintptr_t>(bits)};
    ::ioctl(fd, EVIOCSMASK, &mask);
}

// Units per millimetre of a device's horizontal absolute axis; 0 when it has none or does not say.
int horizontalResolution(int fd) {
    input_absinfo axis{};
    return ::ioctl(fd, EVIOCGABS(ABS_X), &axis) == 0 ? axis.resolution : 0;
}

// udev's own test (its input_id builtin): the first 31 key codes, Escape, the digits and Q to D,
// all present make a keyboard.
constexpr unsigned long long kKeyboardKeys = 0xFFFFFFFEull;

// Whether the kernel's device behind an event node has a keyboard's keys, read from sysfs
// without opening the node; a node whose keys sysfs does not tell counts as one.
bool kernelCallsKeyboard(dev_t node) {
    std::ifstream keys("/sys/dev/char/" + std::to_string(major(node)) + ":" + std::to_string(minor(node)) +
                       "/device/capabilities/key");
    std::string word, lowest;
    while (keys >> word) lowest = word;
    if (lowest.empty()) return true;
    const unsigned long long bits = std::strtoull(lowest.c_str(), nullptr, 16);
    return (bits & kKeyboardKeys) == kKeyboardKeys;
}

// One button bit of InputHub::buttons() per evdev button code.
int buttonBit(std::uint32_t button) {
    switch (button) {
        case BTN_LEFT: return 0;
        case BTN_RIGHT: return 1;
        case BTN_MIDDLE: return 2;
        case BTN_SIDE: return 3;
        default: return -1;
    }
}

}  // namespace

struct LibinputGatherer::Devices {
    struct Taken {
        std::string name;
        double scale = 1;  // motion units per unit of libinput's unaccelerated delta
    };

    LibinputSource source;
    std::shared_ptr<InputHub> hub;
    udev* udevContext = nullptr;
    libinput* context = nullptr;
    platform::FileDescriptor inotifyFd;
    // Path mode: the nodes added, referenced, so that a node removed can be let go.
    std::map<std::string, libinput_device*> byPath;
    std::map<libinput_device*, Taken> taken;  // the mice, touchpads and keyboards in use
    std::map<std::string, int> resolutionByNode;  // from the descriptors libinput had opened
    std::vector<std::string> failures;            // nodes that could not be opened, and why
    std::vector<std::string> startNames;          // the devices taken at start, in their order
    LibinputStart startCounts;
    bool started = false;

    double carryX = 0, carryY = 0, carryWheel = 0;  // what is left of a whole unit, per axis
    std::uint8_t buttons = 0;
    std::string startDescription;

    ~Devices() {
        for (auto& [path, device] : byPath) libinput_device_unref(device);
        if (context) libinput_unref(context);
        if (udevContext) udev_unref(udevContext);
    }

    // Whether udev, or the kernel where udev does not know the node, calls it a keyboard.
    bool callsKeyboard(const char* path) const {
        struct stat st {};
        if (::stat(path, &st) != 0) return false;
        if (!S_ISCHR(st.st_mode)) return false;
        if (udevContext) {
            if (udev_device* device = udev_device_new_from_devnum(udevContext, 'c', st.st_rdev)) {
                const char* value = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD");
                const bool keyboard = value && *value && std::strcmp(value, "0") != 0;
                udev_device_unref(device);
                if (keyboard) return true;
            }
        }
        return kernelCallsKeyboard(st.st_rdev);
    }

    static int openRestricted(const char* path, int, void* self) {
        auto* d = static_cast<Devices*>(self);
        if (!d->source.keyboards && d->callsKeyboard(path)) return -EPERM;
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            d->failures.push_back(std::string(path) + ": " + systemReason(error));
            return -error;
        }
        maskOtherKeys(fd);
        d->resolutionByNode[nodeName(path)] = horizontalResolution(fd);
        return fd;
    }
    // What openRestricted opened, handed back.
    static void closeRestricted(int fd, void*) { platform::FileDescriptor(fd).close(); }
    static constexpr libinput_interface kInterface{openRestricted, closeRestricted};

    // libinput's own errors, once the back end runs; while it starts, what fails is told in the
    // back end's own reason instead.
    static void logHandler(libinput* context, libinput_log_priority, const char* format, va_list args) {
        const auto* d = static_cast<const Devices*>(libinput_get_user_data(context));
        if (!d->started) return;
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        std::fprintf(stderr, "turnova: ingresso: libinput: %s", line);
        if (line[0] && line[std::strlen(line) - 1] != '\n') std::fputc('\n', stderr);
    }

    void onAdded(libinput_device* device) {
        const bool pointer = libinput_device_has_capability(device, LIBINPUT_DEVICE_CAP_POINTER);
        // A power button or a lid is a keyboard to libinput, but has no Escape to give.
        const bool keyboard = libinput_device_has_capability(device, LIBINPUT_DEVICE_CAP_KEYBOARD) &&
                              libinput_device_keyboard_has_key(device, KEY_ESC) == 1;
        if (!pointer && !(keyboard && source.keyboards)) return;
        Taken t;
        const char* name = libinput_device_get_name(device);
        t.name = name ? name : libinput_device_get_sysname(device);
        const bool touchpad = libinput_device_config_tap_get_finger_count(device) > 0;
        const auto resolution = resolutionByNode.find(libinput_device_get_sysname(device));
        if (touchpad && resolution != resolutionByNode.end() && resolution->second > 0)
            t.scale = kReferenceDotsPerInch / (resolution->second * kMillimetresPerInch);
        if (started) {
            std::fprintf(stderr, "turnova: ingresso: dispositivo preso: %s\n", t.name.c_str());
        } else {
            startNames.push_back(t.name);
            startCounts.pointers += pointer ? 1 : 0;
            startCounts.keyboards += keyboard && source.keyboards ? 1 : 0;
        }
        taken[device] = std::move(t);
    }

    void onRemoved(libinput_device* device) {
        if (const auto it = taken.find(device); it != taken.end()) {
            if (started) std::fprintf(stderr, "turnova: ingresso: dispositivo sparito: %s\n", it->second.name.c_str());
            taken.erase(it);
        }
        for (auto it = byPath.begin(); it != byPath.end(); ++it)
            if (it->second == device) {
                libinput_device_unref(device);
                byPath.erase(it);
                break;
            }
    }

    // Whole units of `delta` added to `carry`, the fraction kept for the next event.
    static std::int64_t whole(double& carry, double delta) {
        carry += delta;
        const double units = std::trunc(carry);
        carry -= units;
        return static_cast<std::int64_t>(units);
    }

    void onPointer(libinput_event_type type, libinput_event_pointer* event, libinput_device* device) {
        if (type == LIBINPUT_EVENT_POINTER_MOTION) {
            const auto it = taken.find(device);
            const double scale = it == taken.end() ? 1 : it->second.scale;
            const std::int64_t dx = whole(carryX, libinput_event_pointer_get_dx_unaccelerated(event) * scale);
            const std::int64_t dy = whole(carryY, libinput_event_pointer_get_dy_unaccelerated(event) * scale);
            if (dx || dy) hub->addMotion(dx, dy, 0);
        } else if (type == LIBINPUT_EVENT_POINTER_BUTTON) {
            const int bit = buttonBit(libinput_event_pointer_get_button(event));
            if (bit < 0) return;
            const auto mask = static_cast<std::uint8_t>(1u << bit);
            // The seat's count holds a button down while any device still holds it.
            buttons = libinput_event_pointer_get_seat_button_count(event) > 0 ? buttons | mask : buttons & ~mask;
            hub->setButtons(buttons);
        } else if (type == LIBINPUT_EVENT_POINTER_SCROLL_WHEEL &&
                   libinput_event_pointer_has_axis(event, LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL)) {
            // libinput counts a turn towards the user as positive; the program, away from the user.
            const double notches =
                -libinput_event_pointer_get_scroll_value_v120(event, LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL) /
                kWheelV120PerNotch;
            if (const std::int64_t dz = whole(carryWheel, notches)) hub->addMotion(0, 0, dz);
        }
    }

    void onKey(libinput_event_keyboard* event) {
        // A pointer's own keys, where Escape comes from elsewhere.
        if (!source.keyboards) return;
        if (libinput_event_keyboard_get_key(event) != KEY_ESC) return;
        const bool pressed = libinput_event_keyboard_get_key_state(event) == LIBINPUT_KEY_STATE_PRESSED;
        hub->setEscape(libinput_event_keyboard_get_seat_key_count(event) > 0, pressed);
    }

    void takeEvents() {
        libinput_dispatch(context);
        while (libinput_event* event = libinput_get_event(context)) {
            const libinput_event_type type = libinput_event_get_type(event);
            libinput_device* device = libinput_event_get_device(event);
            switch (type) {
                case LIBINPUT_EVENT_DEVICE_ADDED: onAdded(device); break;
                case LIBINPUT_EVENT_DEVICE_REMOVED: onRemoved(device); break;
                case LIBINPUT_EVENT_POINTER_MOTION:
                case LIBINPUT_EVENT_POINTER_BUTTON:
                case LIBINPUT_EVENT_POINTER_SCROLL_WHEEL:
                    onPointer(type, libinput_event_get_pointer_event(event), device);
                    break;
                case LIBINPUT_EVENT_KEYBOARD_KEY: onKey(libinput_event_get_keyboard_event(event)); break;
                default: break;
            }
            libinput_event_destroy(event);
        }
    }

    // Path mode only.
    void addNode(const std::string& path) {
        if (byPath.count(path)) return;
        if (libinput_device* device = libinput_path_add_device(context, path.c_str()))
            byPath[path] = libinput_device_ref(device);
    }

    // Path mode only. A node appears before udev (where it runs at all) grants access; the
    // change of its mode brings another try.
    void onDirectoryChange() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(inotifyFd.get(), buffer, sizeof buffer);
            if (n <= 0) return;
            const auto end = static_cast<std::size_t>(n);
            for (std::size_t at = 0; at < end;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                if (event->len == 0 || !isEventNode(event->name)) continue;
                const std::string path = source.directory + "/" + event->name;
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    if (const auto it = byPath.find(path); it != byPath.end())
                        libinput_path_remove_device(it->second);
                } else {
                    addNode(path);
                }
            }
        }
    }

    // Gathering thread only.
    void run(int wakeFd) {
        std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {libinput_get_fd(context), POLLIN, 0}};
        if (inotifyFd.valid()) fds.push_back({inotifyFd.get(), POLLIN, 0});
        for (;;) {
            for (pollfd& p : fds) p.revents = 0;
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "turnova: ingresso: l'attesa degli eventi di libinput non riesce: %s; la lettura si ferma\n",
                             std::system_category().message(errno).c_str());
                break;
            }
            if (fds[0].revents & POLLIN) return;
            if (fds.size() > 2 && (fds[2].revents & POLLIN)) onDirectoryChange();
            takeEvents();
        }
        hub->markVanished();
    }

    std::string where() const {
        return source.udevSeat.empty() ? source.directory : source.udevSeat + " (udev)";
    }

    // Why not one device could be taken, in the notice's words.
    std::string refusal(bool nodesFound) const {
        std::string why = std::string("libinput: nessun mouse, touchpad") +
                          (source.keyboards ? " o tastiera" : " o pointing stick") + " leggibile su " + where();
        if (!nodesFound) {
            why += " (nessun dispositivo evento)";
        } else if (failures.empty()) {
            why += std::string(" (libinput non riconosce nessuno dei dispositivi come mouse, touchpad o tastiera") +
                   (source.udevSeat.empty() ? ": senza il database di udev non ne conosce il tipo)" : ")");
        }
        // The notice stays a sentence or two: the first few devices that could not be read show why.
        constexpr std::size_t kFailuresNamed = 3;
        for (std::size_t i = 0; i < failures.size() && i < kFailuresNamed; ++i)
            why += (i == 0 ? " (" : "; ") + failures[i];
        if (!failures.empty()) why += failures.size() > kFailuresNamed ? "; ...)" : ")";
        return why;
    }
};

std::unique_ptr<LibinputGatherer> LibinputGatherer::open(const LibinputSource& source, std::shared_ptr<InputHub> hub,
                                                         std::string& why) {
    auto d = std::make_unique<Devices>();
    d->source = source;
    d->hub = std::move(hub);
    bool nodesFound = true;
    if (!source.udevSeat.empty()) {
        d->udevContext = udev_new();
        if (!d->udevContext) {
            why = "libinput: udev non risponde";
            return nullptr;
        }
        d->context = libinput_udev_create_context(&Devices::kInterface, d.get(), d->udevContext);
        if (d->context) libinput_log_set_handler(d->context, Devices::logHandler);
        if (!d->context || libinput_udev_assign_seat(d->context, source.udevSeat.c_str()) != 0) {
            why = "libinput: il seat " + source.udevSeat + " di udev non è disponibile";
            return nullptr;
        }
    } else {
        d->context = libinput_path_create_context(&Devices::kInterface, d.get());
        if (!d->context) {
            why = "libinput: " + systemReason(ENOMEM);
            return nullptr;
        }
        libinput_log_set_handler(d->context, Devices::logHandler);
        const auto refuseDirectory = [&](int error) {
            why = "libinput: " + source.directory + ": " + systemReason(error);
            return nullptr;
        };
        // Watch before the scan, so that a node appearing meanwhile is not missed.
        d->inotifyFd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!d->inotifyFd.valid() ||
            ::inotify_add_watch(d->inotifyFd.get(), source.directory.c_str(),
                                IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0)
            return refuseDirectory(errno);
        DIR* dir = ::opendir(source.directory.c_str());
        if (!dir) return refuseDirectory(errno);
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir))
            if (isEventNode(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        nodesFound = !names.empty();
        for (const auto& name : names) d->addNode(source.directory + "/" + name);
    }
    d->takeEvents();
    if (d->taken.empty()) {
        why = d->refusal(nodesFound);
        return nullptr;
    }

    std::string description = "libinput su " + d->where() + (source.udevSeat.empty() ? " senza udev:" : ":");
    for (std::size_t i = 0; i < d->startNames.size(); ++i) description += (i == 0 ? " " : ", ") + d->startNames[i];
    d->startDescription = description;
    d->started = true;

    Devices* raw = d.get();
    auto gathering = GatheringThread::start([raw](int wakeFd) { raw->run(wakeFd); }, why);
    if (!gathering) {
        why = "libinput: " + why;
        return nullptr;
    }
    return std::unique_ptr<LibinputGatherer>(new LibinputGatherer(std::move(d), std::move(gathering)));
}

LibinputGatherer::LibinputGatherer(std::unique_ptr<Devices> devices, std::unique_ptr<GatheringThread> gathering)
    : devices_(std::move(devices)), gathering_(std::move(gathering)) {}

LibinputGatherer::~LibinputGatherer() = default;

std::string LibinputGatherer::description() const { return devices_->startDescription; }

LibinputStart LibinputGatherer::start() const { return devices_->startCounts; }

}  // namespace turnova::input
