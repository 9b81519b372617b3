#include "platform/input/xinput2_gatherer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/input/button_mask.h"

namespace turnova::input {

namespace {

constexpr int kKeycodes = 256;

// Where a source device keeps its X and Y in a raw event's packed valuators.
struct SourceAxes {
    int x = -1;
    int y = -1;
    bool xAbsolute = false;
    bool yAbsolute = false;
    // An absolute axis reports positions: motion is the change from the previous one.
    bool haveLastX = false;
    bool haveLastY = false;
    double lastX = 0;  // device units
    double lastY = 0;  // device units
};

int buttonBit(int xButton) {
    switch (xButton) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    default: return -1;
    }
}

void onConnectionLost(Display*, void* data);

// Xlib's I/O error handler is one for the whole process, and its default ends the program. Ours
// lets the gatherers' own connections fail quietly (each then stops) and hands every other
// display to the handler that was there before.
std::mutex ownDisplaysLock;
std::set<Display*> ownDisplays;
std::vector<Display*> brokenDisplays;
XIOErrorHandler previousHandler = nullptr;

int onIOError(Display* display) {
    {
        std::lock_guard lock(ownDisplaysLock);
        if (ownDisplays.count(display)) return 0;
    }
    return previousHandler ? previousHandler(display) : 0;
}

void adopt(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = XSetIOErrorHandler(onIOError); });
    std::lock_guard lock(ownDisplaysLock);
    ownDisplays.insert(display);
}

void release(Display* display) {
    std::lock_guard lock(ownDisplaysLock);
    ownDisplays.erase(display);
}

}  // namespace

struct XInput2Gatherer::Connection {
    Display* display = nullptr;
    std::string displayName;
    int opcode = 0;
    int major = 0;
    int minor = 0;
    std::shared_ptr<InputHub> hub;
    // The server went away: set by the gathering thread, or by Xlib's exit handler on it.
    bool lost = false;

    Atom relX = None, absX = None, relY = None, absY = None;
    std::unordered_map<int, SourceAxes> sources;
    std::bitset<kKeycodes> escapeKeycodes;
    std::bitset<kKeycodes> escapeHeld;
    std::uint8_t buttons = 0;
    double carryX = 0;  // fractions of a unit not yet passed on
    double carryY = 0;

    ~Connection() {
        if (display && lost) {
            // Xlib cannot close a display after an I/O error (XCloseDisplay waits for ever on its
            // lock): close the socket and keep the remains where they stay reachable.
            ::close(ConnectionNumber(display));
            std::lock_guard lock(ownDisplaysLock);
            brokenDisplays.push_back(display);
        } else if (display) {
            XCloseDisplay(display);
            release(display);
        }
    }

    void findEscapeKeycodes() {
        escapeKeycodes.reset();
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!syms) return;
        for (int code = minCode; code <= maxCode && code < kKeycodes; ++code)
            if (perCode > 0 && syms[(code - minCode) * perCode] == XK_Escape) escapeKeycodes.set(static_cast<std::size_t>(code));
        XFree(syms);
    }

    // Valuator numbers differ between devices: find X and Y by their labels.
    void findAxes() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        std::unordered_map<int, SourceAxes> found;
        for (int d = 0; d < count; ++d) {
            const XIDeviceInfo& device = devices[d];
            SourceAxes axes;
            if (auto old = sources.find(device.deviceid); old != sources.end()) axes = old->second;
            axes.x = axes.y = -1;
            for (int c = 0; c < device.num_classes; ++c) {
                if (device.classes[c]->type != XIValuatorClass) continue;
                const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(device.classes[c]);
                const bool absolute = v->mode == XIModeAbsolute;
                if (v->label == relX || v->label == absX) {
                    axes.x = v->number;
                    axes.xAbsolute = absolute;
                } else if (v->label == relY || v->label == absY) {
                    axes.y = v->number;
                    axes.yAbsolute = absolute;
                }
            }
            found[device.deviceid] = axes;
        }
        if (devices) XIFreeDeviceInfo(devices);
        sources = std::move(found);
    }

    SourceAxes& axesOf(int sourceId) {
        auto it = sources.find(sourceId);
        if (it == sources.end()) {
            findAxes();
            it = sources.find(sourceId);
            if (it == sources.end()) it = sources.emplace(sourceId, SourceAxes{}).first;
        }
        return it->second;
    }

    static double change(double value, bool absolute, bool& haveLast, double& last) {
        if (!absolute) return value;
        const double delta = haveLast ? value - last : 0;
        haveLast = true;
        last = value;
        return delta;
    }

    void onRawMotion(const XIRawEvent& raw) {
        SourceAxes& axes = axesOf(raw.sourceid);
        const double* value = raw.raw_values;
        double dx = 0, dy = 0;
        for (int i = 0; i < raw.valuators.mask_len * 8; ++i) {
            if (!XIMaskIsSet(raw.valuators.mask, i)) continue;
            const double v = *value++;
            if (i == axes.x) dx = change(v, axes.xAbsolute, axes.haveLastX, axes.lastX);
            else if (i == axes.y) dy = change(v, axes.yAbsolute, axes.haveLastY, axes.lastY);
        }
        carryX += dx;
        carryY += dy;
        const double wholeX = std::trunc(carryX);
        const double wholeY = std::trunc(carryY);
        carryX -= wholeX;
        carryY -= wholeY;
        hub->addMotion(static_cast<std::int64_t>(wholeX), static_cast<std::int64_t>(wholeY), 0);
    }

    void onRawButton(const XIRawEvent& raw, bool down) {
        if (down && (raw.detail == 4 || raw.detail == 5)) {
            hub->addMotion(0, 0, raw.detail == 4 ? 1 : -1);
            return;
        }
        const int bit = buttonBit(raw.detail);
        if (bit < 0) return;
        buttons = withButton(buttons, bit, down);
        hub->setButtons(buttons);
    }

    void onRawKey(const XIRawEvent& raw, bool down) {
        const int code = raw.detail;
        if (code < 0 || code >= kKeycodes) return;
        const auto at = static_cast<std::size_t>(code);
        if (!escapeKeycodes.test(at)) return;
        escapeHeld.set(at, down);
        hub->setEscape(escapeHeld.any(), down);
    }

    void readInitialState() {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (std::size_t code = 0; code < escapeKeycodes.size(); ++code)
            if (escapeKeycodes.test(code) && (keys[code / 8] >> (code % 8)) & 1) escapeHeld.set(code);

        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        buttons = static_cast<std::uint8_t>(((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) |
                                            ((mask & Button2Mask) ? 4 : 0));
        hub->setButtons(buttons);
        hub->setEscape(escapeHeld.any(), false);
    }

    void handle(XEvent& event) {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard) findEscapeKeycodes();
            return;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode) return;
        if (!XGetEventData(display, cookie)) return;
        switch (cookie->evtype) {
        case XI_RawMotion: onRawMotion(*static_cast<XIRawEvent*>(cookie->data)); break;
        case XI_RawButtonPress: onRawButton(*static_cast<XIRawEvent*>(cookie->data), true); break;
        case XI_RawButtonRelease: onRawButton(*static_cast<XIRawEvent*>(cookie->data), false); break;
        case XI_RawKeyPress: onRawKey(*static_cast<XIRawEvent*>(cookie->data), true); break;
        case XI_RawKeyRelease: onRawKey(*static_cast<XIRawEvent*>(cookie->data), false); break;
        case XI_HierarchyChanged:
        case XI_DeviceChanged: findAxes(); break;
        default: break;
        }
        XFreeEventData(display, cookie);
    }

    // Gathering thread only.
    void run(int wakeFd) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!lost) {
            while (!lost && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            if (lost) break;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                std::fprintf(stderr, "turnova: ingresso: l'attesa degli eventi X su %s non riesce: %s; la lettura si ferma\n",
                             displayName.c_str(), std::system_category().message(errno).c_str());
                break;
            }
            if (fds[1].revents & POLLIN) return;
            // See the server hang up before Xlib does: its I/O error path is not fit to be
            // survived (it unlocks the display twice and leaves it unclosable).
            char byte = 0;
            if ((fds[0].revents & (POLLHUP | POLLERR)) ||
                ((fds[0].revents & POLLIN) && ::recv(fds[0].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0))
                lost = true;
        }
        hub->markVanished();
        if (lost)
            std::fprintf(stderr, "turnova: ingresso: la connessione al display X %s si è persa; da ora il mouse e Esc "
                                 "risultano fermi\n",
                         displayName.c_str());
    }
};

namespace {

void onConnectionLost(Display*, void* data) { static_cast<XInput2Gatherer::Connection*>(data)->lost = true; }

}  // namespace

std::unique_ptr<XInput2Gatherer> XInput2Gatherer::open(const std::string& displayName, std::shared_ptr<InputHub> hub,
                                                       std::string& why) {
    const char* envDisplay = std::getenv("DISPLAY");
    const std::string shown = !displayName.empty() ? displayName : (envDisplay ? envDisplay : "");
    if (shown.empty()) {
        why = kNoDisplayReason;
        return nullptr;
    }
    auto c = std::make_unique<Connection>();
    c->hub = std::move(hub);
    c->display = XOpenDisplay(shown.c_str());
    if (!c->display) {
        why = "X11: impossibile aprire il display X \"" + shown + "\"";
        return nullptr;
    }
    c->displayName = DisplayString(c->display);
    // Xlib would otherwise end the whole program when this connection breaks.
    adopt(c->display);
    XSetIOErrorExitHandler(c->display, onConnectionLost, c.get());

    int event = 0, error = 0;
    if (!XQueryExtension(c->display, "XInputExtension", &c->opcode, &event, &error)) {
        why = "X11: il display X " + c->displayName + " non ha l'estensione XInput";
        return nullptr;
    }
    c->major = 2;
    c->minor = 2;
    if (XIQueryVersion(c->display, &c->major, &c->minor) != Success || c->major < 2 ||
        (c->major == 2 && c->minor < 1)) {
        why = "X11: il display X " + c->displayName + " offre XInput " + std::to_string(c->major) + "." +
              std::to_string(c->minor) + ", serve la 2.1 o successiva";
        return nullptr;
    }
    c->relX = XInternAtom(c->display, "Rel X", False);
    c->absX = XInternAtom(c->display, "Abs X", False);
    c->relY = XInternAtom(c->display, "Rel Y", False);
    c->absY = XInternAtom(c->display, "Abs Y", False);

    // Master devices only: selecting every device would deliver each event twice.
    unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawBits, XI_RawMotion);
    XISetMask(rawBits, XI_RawButtonPress);
    XISetMask(rawBits, XI_RawButtonRelease);
    XISetMask(rawBits, XI_RawKeyPress);
    XISetMask(rawBits, XI_RawKeyRelease);
    unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(deviceBits, XI_HierarchyChanged);
    XISetMask(deviceBits, XI_DeviceChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof rawBits, rawBits},
                            {XIAllDevices, sizeof deviceBits, deviceBits}};
    XISelectEvents(c->display, DefaultRootWindow(c->display), masks, 2);
    c->findEscapeKeycodes();
    c->findAxes();
    // Selected first, read second: raw events report changes only, so Escape already held
    // comes from the keymap; a change racing the query arrives afterwards and wins.
    XSync(c->display, False);
    c->readInitialState();
    if (c->lost) {
        why = "X11: la connessione al display X " + c->displayName + " si è interrotta durante l'avvio";
        return nullptr;
    }

    Connection* raw = c.get();
    auto gathering = GatheringThread::start([raw](int wakeFd) { raw->run(wakeFd); }, why);
    if (!gathering) {
        why = "X11: " + why;
        return nullptr;
    }
    return std::unique_ptr<XInput2Gatherer>(new XInput2Gatherer(std::move(c), std::move(gathering)));
}

XInput2Gatherer::XInput2Gatherer(std::unique_ptr<Connection> connection, std::unique_ptr<GatheringThread> gathering)
    : connection_(std::move(connection)), gathering_(std::move(gathering)) {}

XInput2Gatherer::~XInput2Gatherer() = default;

std::string XInput2Gatherer::description() const {
    return "XInput " + std::to_string(connection_->major) + "." + std::to_string(connection_->minor) +
           " eventi grezzi dal display X " + connection_->displayName;
}

}  // namespace turnova::input
