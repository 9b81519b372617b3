/*
 * Finds the usable event nodes of a directory and has one thread poll them all. Events pass
 * through libevdev into a decoder per device; each finished frame adds its motion to the hub and
 * republishes the buttons and Escape merged over the open devices. An inotify watch in the same
 * poll opens and drops devices later. The device list is filled on the caller's thread before the
 * gathering thread starts and is then used by that thread alone until it is joined, so it has no
 * lock.
 */
#include "platform/input/evdev_gatherer.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/input/evdev_decoder.h"
#include "platform/input/system_reason.h"

namespace turnova::input {

namespace {

// These must cover the codes EvdevDecoder handles: one it learns to decode but that is absent here
// would be filtered out before reaching it.
constexpr unsigned kKeptKeys[] = {KEY_ESC, BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE};
constexpr unsigned kKeptRelative[] = {REL_X, REL_Y, REL_WHEEL};
// Types shut out whole. EV_KEY and EV_REL are filtered code by code instead, and EV_SYN is left
// alone because the decoder closes its frames on it.
constexpr unsigned kMaskedTypes[] = {EV_ABS, EV_MSC, EV_SW, EV_LED, EV_SND, EV_REP, EV_FF, EV_PWR, EV_FF_STATUS};

// Tests the prefix only: "event12" passes, "mouse0" does not.
bool isEventNode(const std::string& name) { return name.rfind("event", 0) == 0; }

// One open node with its own decoder, so that frames of different devices never mix. Owns both
// handles.
struct EventDevice {
    std::string path;
    std::string name;
    int fd = -1;
    libevdev* evdev = nullptr;
    EvdevDecoder decoder;
    bool pointer = false;
    bool keyboard = false;

    // libevdev_free does not close the descriptor, so it is closed separately. The checks let a
    // half-opened device be destroyed when openDevice returns early.
    ~EventDevice() {
        if (evdev) libevdev_free(evdev);
        if (fd >= 0) ::close(fd);
    }
};

// Lets only the kept codes through this file descriptor, in the kernel where it can filter
// (EVIOCSMASK), and in libevdev as well so that even its resync never reports another key.
void keepOnlyWhatIsUsed(EventDevice& device) {
    unsigned char bits[KEY_MAX / 8 + 1];
    // One bit per code, set for the codes to let through: BTN_LEFT is 272, so byte 34, bit 0. With
    // a count of 0 the mask is all zero and the whole type is blocked.
    auto setMask = [&](unsigned type, const unsigned* codes, std::size_t count) {
        std::memset(bits, 0, sizeof bits);
        for (std::size_t i = 0; i < count; ++i) bits[codes[i] / 8] |= 1u << (codes[i] % 8);
        input_mask mask{type, sizeof bits, reinterpret_cast<std::uintptr_t>(bits)};
        return ::ioctl(device.fd, EVIOCSMASK, &mask) == 0;
    };
    setMask(EV_KEY, kKeptKeys, std::size(kKeptKeys));
    setMask(EV_REL, kKeptRelative, std::size(kKeptRelative));
    for (unsigned type : kMaskedTypes) setMask(type, nullptr, 0);

    // Done whether or not the kernel accepted the masks; the result of setMask is not looked at.
    for (unsigned type : kMaskedTypes) libevdev_disable_event_type(device.evdev, type);
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (std::find(std::begin(kKeptKeys), std::end(kKeptKeys), code) == std::end(kKeptKeys) &&
            libevdev_has_event_code(device.evdev, EV_KEY, code))
            libevdev_disable_event_code(device.evdev, EV_KEY, code);
    for (unsigned code = 0; code <= REL_MAX; ++code)
        if (std::find(std::begin(kKeptRelative), std::end(kKeptRelative), code) == std::end(kKeptRelative) &&
            libevdev_has_event_code(device.evdev, EV_REL, code))
            libevdev_disable_event_code(device.evdev, EV_REL, code);
}

// Null with why empty: a device this program has no use for. Owner's thread at the start, the
// gathering thread for devices that appear later.
std::unique_ptr<EventDevice> openDevice(const std::string& path, std::string& why) {
    why.clear();
    auto device = std::make_unique<EventDevice>();
    device->path = path;
    // Non-blocking is essential: drain reads until -EAGAIN, and a blocking read there would keep
    // the thread from noticing a request to stop.
    device->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (device->fd < 0) {
        why = path + ": " + systemReason(errno);
        return nullptr;
    }
    if (const int rc = libevdev_new_from_fd(device->fd, &device->evdev); rc < 0) {
        // Keeps the destructor from freeing a handle that was never made.
        device->evdev = nullptr;
        why = path + ": non è un dispositivo evento (" + std::system_category().message(-rc) + ")";
        return nullptr;
    }
    device->pointer = libevdev_has_event_code(device->evdev, EV_REL, REL_X);
    device->keyboard = libevdev_has_event_code(device->evdev, EV_KEY, KEY_ESC);
    if (!device->pointer && !device->keyboard) return nullptr;
    const char* name = libevdev_get_name(device->evdev);
    device->name = name ? name : path;
    keepOnlyWhatIsUsed(*device);
    // libevdev read the state at open: take it over without waiting for a change.
    if (device->keyboard && libevdev_get_event_value(device->evdev, EV_KEY, KEY_ESC))
        device->decoder.feed(EV_KEY, KEY_ESC, 2);
    // Buttons carry no press flag, so 1 will do. Escape is fed as 2 above, which marks it down
    // without counting as a new press.
    for (const int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE})
        if (libevdev_get_event_value(device->evdev, EV_KEY, static_cast<unsigned>(code)))
            device->decoder.feed(EV_KEY, static_cast<std::uint16_t>(code), 1);
    // Closes the frame, moving the pending state to where buttons() and escapeDown() read it. The
    // report itself is dropped; publishState passes the state on later.
    device->decoder.feed(EV_SYN, SYN_REPORT, 0);
    return device;
}

}  // namespace

struct EvdevGatherer::Devices {
    std::string directory;
    std::shared_ptr<InputHub> hub;
    std::vector<std::unique_ptr<EventDevice>> open;
    int inotifyFd = -1;
    // Names the devices found at the start and is not updated for later ones. It is complete
    // before the thread starts, so description() reads it without a lock.
    std::string startDescription;

    ~Devices() {
        if (inotifyFd >= 0) ::close(inotifyFd);
    }

    // Keeps a node from being opened twice, which would count its motion twice. That could happen
    // when a node is created between the watch and the scan, or when IN_ATTRIB arrives for one
    // already open.
    bool isOpen(const std::string& path) const {
        return std::any_of(open.begin(), open.end(), [&](const auto& d) { return d->path == path; });
    }

    // Merges the state of all open devices, so a button released on one mouse stays down while
    // another holds it: masks 1 and 2 give 3, and after the first lets go, 2.
    void publishState(bool escapePressed) {
        std::uint8_t buttons = 0;
        bool escape = false;
        for (const auto& d : open) {
            buttons |= d->decoder.buttons();
            escape = escape || d->decoder.escapeDown();
        }
        hub->setButtons(buttons);
        hub->setEscape(escape, escapePressed);
    }

    // False when the device is gone or can no longer be read.
    bool drain(EventDevice& device) {
        // Starts in normal mode. When libevdev reports lost events it returns SYNC along with a
        // SYN_DROPPED event, which still goes to the decoder below; the following reads in sync
        // mode then give the differences from the device's current state.
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event event;
            const int rc = libevdev_next_event(device.evdev, flags, &event);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                flags = LIBEVDEV_READ_FLAG_SYNC;
            } else if (rc == -EAGAIN) {
                // In sync mode -EAGAIN means only that the differences are used up. Newer events
                // may be queued, so reading goes on in normal mode.
                if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                    flags = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                return true;
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                // -ENODEV is an ordinary unplugging and gets no message.
                if (rc != -ENODEV)
                    std::fprintf(stderr, "turnova: input: reading %s (%s) failed: %s; the device is dropped\n",
                                 device.path.c_str(), device.name.c_str(),
                                 std::system_category().message(-rc).c_str());
                return false;
            }
            if (auto report = device.decoder.feed(event.type, event.code, event.value)) {
                // Published for each frame, not once per drain: if Escape goes down in one frame
                // and up in the next, the press still reaches the hub.
                hub->addMotion(report->dx, report->dy, report->dz);
                publishState(report->escapePressed);
            }
        }
    }

    // Publishing after the removal releases what the device was holding, since no release event
    // will come from it. A path that is not open changes nothing in the list.
    void drop(const std::string& path) {
        std::erase_if(open, [&](const auto& d) { return d->path == path; });
        publishState(false);
    }

    void onDirectoryChange() {
        // One read can return several records of varying length, so each step advances by the
        // header plus that record's len, which includes the padding after the name.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            // The usual way out: the descriptor is non-blocking, so the read fails once the queue
            // is empty.
            if (n <= 0) return;
            const auto end = static_cast<std::size_t>(n);
            for (std::size_t at = 0; at < end;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                // A len of 0 means the record names no entry of the directory.
                if (event->len == 0 || !isEventNode(event->name)) continue;
                const std::string path = directory + "/" + event->name;
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    drop(path);
                } else if (!isOpen(path)) {
                    // A node appears before udev grants access; IN_ATTRIB brings another try.
                    std::string why;
                    if (auto device = openDevice(path, why)) {
                        open.push_back(std::move(device));
                        publishState(false);
                    }
                }
            }
        }
    }

    // Gathering thread only.
    void run(int wakeFd) {
        std::vector<pollfd> fds;
        for (;;) {
            // Rebuilt on every round because devices may have come or gone. Slot 0 is the wake
            // descriptor, slot 1 the directory watch, and slot i from 2 on belongs to open[i - 2].
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            fds.push_back({inotifyFd, POLLIN, 0});
            for (const auto& d : open) fds.push_back({d->fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                std::fprintf(stderr, "turnova: input: waiting for events in %s failed: %s; gathering stops\n",
                             directory.c_str(), std::system_category().message(errno).c_str());
                break;
            }
            // A requested stop leaves without touching the hub. Only a failed poll reaches
            // markVanished below, without which a button held at that moment would stay down.
            if (fds[0].revents & POLLIN) return;
            // Removal waits until the loop is over, as erasing at once would shift open against
            // fds. The paths are copies because drop destroys the device that holds the original.
            std::vector<std::string> gone;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                EventDevice& device = *open[i - 2];
                if (fds[i].revents == 0) continue;
                // drain comes first in the condition, so events still queued on a device that hung
                // up are read before it is dropped.
                if (!drain(device) || (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))) gone.push_back(device.path);
            }
            for (const auto& path : gone) drop(path);
            // Last, because it may add to or erase from open, which the loop above indexes.
            if (fds[1].revents & POLLIN) onDirectoryChange();
        }
        hub->markVanished();
    }
};

std::unique_ptr<EvdevGatherer> EvdevGatherer::open(const std::string& directory, std::shared_ptr<InputHub> hub,
                                                   std::string& why) {
    auto d = std::make_unique<Devices>();
    d->directory = directory;
    d->hub = std::move(hub);
    auto refuseDirectory = [&](int error) {
        why = "evdev: " + directory + ": " + systemReason(error);
        return nullptr;
    };
    // Watch before the scan, so that a device appearing meanwhile is not missed.
    d->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // From here on each early return lets the destructor of Devices close the watch and whatever
    // devices are open.
    if (d->inotifyFd < 0 || ::inotify_add_watch(d->inotifyFd, directory.c_str(),
                                                IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0)
        return refuseDirectory(errno);
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return refuseDirectory(errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isEventNode(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order. Sorting as text makes the description and the failures come out
    // alike each time, though event10 precedes event2.
    std::sort(names.begin(), names.end());

    std::vector<std::string> failures;
    for (const auto& name : names) {
        // Stays empty for a device that opened but is of no use, so only nodes that could not be
        // read are listed.
        std::string failure;
        if (auto device = openDevice(directory + "/" + name, failure)) d->open.push_back(std::move(device));
        else if (!failure.empty()) failures.push_back(failure);
    }
    // One device may satisfy both conditions, or two devices one each.
    const bool pointer = std::any_of(d->open.begin(), d->open.end(), [](const auto& e) { return e->pointer; });
    const bool keyboard = std::any_of(d->open.begin(), d->open.end(), [](const auto& e) { return e->keyboard; });
    if (!pointer || !keyboard) {
        why = "evdev: nessun dispositivo leggibile in " + directory + " segnala " +
              (!pointer && !keyboard ? std::string("il movimento relativo né il tasto Esc")
               : !pointer            ? std::string("il movimento relativo")
                                     : std::string("il tasto Esc"));
        // The notice stays a sentence or two: the first few devices that could not be read show why.
        constexpr std::size_t kFailuresNamed = 3;
        // Five failures give " (a; b; c; ...)", two give " (a; b)".
        for (std::size_t i = 0; i < failures.size() && i < kFailuresNamed; ++i)
            why += (i == 0 ? " (" : "; ") + failures[i];
        if (!failures.empty()) why += failures.size() > kFailuresNamed ? "; ...)" : ")";
        return nullptr;
    }

    std::string description = "evdev devices in " + directory + ":";
    for (std::size_t i = 0; i < d->open.size(); ++i)
        description += (i == 0 ? " " : ", ") + d->open[i]->name;
    d->startDescription = description;
    // Makes keys already held at the start visible in the hub without waiting for an event; the
    // gathering thread is not running yet.
    d->publishState(false);

    // The pointer stays valid when d is moved into the gatherer below, since the move passes on
    // ownership and leaves the object where it is.
    Devices* raw = d.get();
    auto gathering = GatheringThread::start([raw](int wakeFd) { raw->run(wakeFd); }, why);
    if (!gathering) {
        why = "evdev: " + why;
        return nullptr;
    }
    return std::unique_ptr<EvdevGatherer>(new EvdevGatherer(std::move(d), std::move(gathering)));
}

EvdevGatherer::EvdevGatherer(std::unique_ptr<Devices> devices, std::unique_ptr<GatheringThread> gathering)
    : devices_(std::move(devices)), gathering_(std::move(gathering)) {}

// Defined here because Devices is incomplete in the header and unique_ptr needs the full type to
// delete it.
EvdevGatherer::~EvdevGatherer() = default;

std::string EvdevGatherer::description() const { return devices_->startDescription; }

}  // namespace turnova::input
