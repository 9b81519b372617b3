/*
 * Turns raw X events into motion, button and Escape updates of an InputHub. XInput2Gatherer::open
 * prepares a Connection step by step on the caller's thread, writes the starting state to the hub
 * and only then starts the thread that runs Connection::run. From there events go through handle
 * to onRawMotion, onRawButton or onRawKey, and changes of devices or keyboard mapping refresh the
 * lookup tables those use. The tables, the carried fractions and the held keys have no lock: they
 * belong to the opening thread until the start and to the gathering thread afterwards.
 */
#include "platform/input/xinput2_gatherer.h"

#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/input/button_mask.h"

namespace turnova::input {

namespace {

constexpr int kKeycodes = 256;
// XGE events (every XInput2 event) come as this response type, their own type inside.
constexpr std::uint8_t kGenericEvent = XCB_GE_GENERIC;

// Where a source device keeps its X and Y in a raw event's packed valuators.
struct SourceAxes {
    // -1 matches no valuator number, so an axis that was not found adds no motion.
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

// X numbers the middle button 2 and the right one 3, while the mask has right at bit 1 and middle
// at bit 2. Anything else gives -1, which the caller drops; that includes the releases of wheel
// buttons 4 and 5.
int buttonBit(std::uint32_t xButton) {
    switch (xButton) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 8: return 3;
    default: return -1;
    }
}

// xcb's replies are malloc'ed; they go with the scope.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Fixed point with 32 fraction bits. The fraction is unsigned and is added even to a negative
// whole: integral -2 with frac 2147483648 is -1.5.
double valueOf(const xcb_input_fp3232_t& v) { return v.integral + static_cast<double>(v.frac) / 4294967296.0; }

}  // namespace

// An xcb connection of the gatherer's own: its errors are its own, so a server that goes away
// ends this connection's gathering and nothing else in the process.
struct XInput2Gatherer::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    std::string displayName;
    std::uint8_t opcode = 0;
    int major = 0;
    int minor = 0;
    std::shared_ptr<InputHub> hub;
    bool lost = false;  // the server went away; gathering thread only once it runs

    xcb_atom_t relX = XCB_NONE, absX = XCB_NONE, relY = XCB_NONE, absY = XCB_NONE;
    std::unordered_map<int, SourceAxes> sources;
    std::bitset<kKeycodes> escapeKeycodes;
    // Kept per keycode, since several keys may be mapped to Escape: it counts as up only when the
    // last of them is released.
    std::bitset<kKeycodes> escapeHeld;
    std::uint8_t buttons = 0;
    double carryX = 0;  // fractions of a unit not yet passed on
    double carryY = 0;

    // Also runs on the early returns of open. xcb_connect returns an object even when it fails,
    // and that too has to be disconnected.
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create a name it does not know yet, so the atom also matches
        // the label of a device plugged in later.
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The reply is one flat table with perCode keysyms for each keycode from minCode on: with
    // minCode 8 and perCode 7, keycode 9 starts at index 7. Only the first keysym, the one without
    // modifiers, is compared. If the query fails the set stays empty and Escape events are ignored
    // until a later mapping change fills it.
    void findEscapeKeycodes() {
        escapeKeycodes.reset();
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const int minCode = setup->min_keycode, maxCode = setup->max_keycode;
        const auto cookie = xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                                     static_cast<std::uint8_t>(maxCode - minCode + 1));
        const Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(connection, cookie, nullptr));
        if (!reply) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int perCode = reply->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        for (int code = minCode; code <= maxCode && code < kKeycodes; ++code) {
            const int at = (code - minCode) * perCode;
            if (perCode > 0 && at < count && syms[at] == XK_Escape) escapeKeycodes.set(static_cast<std::size_t>(code));
        }
    }

    // Valuator numbers differ between devices: find X and Y by their labels.
    void findAxes() {
        const auto cookie = xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL);
        const Reply<xcb_input_xi_query_device_reply_t> reply(xcb_input_xi_query_device_reply(connection, cookie, nullptr));
        // On failure the previous table stays in use.
        if (!reply) return;
        std::unordered_map<int, SourceAxes> found;
        for (auto device = xcb_input_xi_query_device_infos_iterator(reply.get()); device.rem;
             xcb_input_xi_device_info_next(&device)) {
            SourceAxes axes;
            // A known device keeps its last absolute positions, so that a refresh does not swallow
            // its next movement. The axis numbers are looked up afresh, because the device may
            // have changed its valuators.
            if (auto old = sources.find(device.data->deviceid); old != sources.end()) axes = old->second;
            axes.x = axes.y = -1;
            for (auto c = xcb_input_xi_device_info_classes_iterator(device.data); c.rem; xcb_input_device_class_next(&c)) {
                if (c.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR) continue;
                const auto* v = reinterpret_cast<const xcb_input_valuator_class_t*>(c.data);
                const bool absolute = v->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE;
                if (v->label == relX || v->label == absX) {
                    axes.x = v->number;
                    axes.xAbsolute = absolute;
                } else if (v->label == relY || v->label == absY) {
                    axes.y = v->number;
                    axes.yAbsolute = absolute;
                }
            }
            found[device.data->deviceid] = axes;
        }
        // Replacing the whole table drops devices that are gone. It also invalidates any reference
        // axesOf has returned, so none may be held across a call to findAxes.
        sources = std::move(found);
    }

    SourceAxes& axesOf(int sourceId) {
        auto it = sources.find(sourceId);
        if (it == sources.end()) {
            findAxes();
            it = sources.find(sourceId);
            // A device the server does not list gets an empty entry. Without it, each of its
            // events would cost another round trip; its motion is ignored until findAxes next
            // runs.
            if (it == sources.end()) it = sources.emplace(sourceId, SourceAxes{}).first;
        }
        return it->second;
    }

    // The first absolute reading only sets the reference point: readings of 500 and then 520 give
    // 0 and then 20. Relative values are already changes and pass through.
    static double change(double value, bool absolute, bool& haveLast, double& last) {
        if (!absolute) return value;
        const double delta = haveLast ? value - last : 0;
        haveLast = true;
        last = value;
        return delta;
    }

    void onRawMotion(const xcb_input_raw_motion_event_t& raw) {
        SourceAxes& axes = axesOf(raw.sourceid);
        // Raw motion and raw button events share one layout in xcb, hence the button accessors
        // here.
        const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(&raw);
        const xcb_input_fp3232_t* value = xcb_input_raw_button_press_axisvalues_raw(&raw);
        const int values = xcb_input_raw_button_press_axisvalues_raw_length(&raw);
        double dx = 0, dy = 0;
        int taken = 0;
        // Only valuators whose mask bit is set have a value, packed in bit order: mask 0b101 comes
        // with two values, for valuators 0 and 2. Every set bit must therefore advance taken, even
        // when the axis is neither X nor Y, or the later values would be read for the wrong axis.
        for (int i = 0; i < raw.valuators_len * 32 && taken < values; ++i) {
            if (!((mask[i / 32] >> (i % 32)) & 1u)) continue;
            const double v = valueOf(value[taken++]);
            if (i == axes.x) dx = change(v, axes.xAbsolute, axes.haveLastX, axes.lastX);
            else if (i == axes.y) dy = change(v, axes.yAbsolute, axes.haveLastY, axes.lastY);
        }
        carryX += dx;
        carryY += dy;
        // The hub takes whole units, so the remainder waits for the next event: two motions of
        // 0.75 pass on 0 and then 1, leaving 0.5. Truncating toward zero treats both directions
        // alike, so -0.75 twice gives 0 and then -1.
        const double wholeX = std::trunc(carryX);
        const double wholeY = std::trunc(carryY);
        carryX -= wholeX;
        carryY -= wholeY;
        hub->addMotion(static_cast<std::int64_t>(wholeX), static_cast<std::int64_t>(wholeY), 0);
    }

    void onRawButton(const xcb_input_raw_button_press_event_t& raw, bool down) {
        // A wheel notch arrives as a press and a release of button 4 or 5. Only the press counts,
        // as +1 or -1, so a notch is not taken twice.
        if (down && (raw.detail == 4 || raw.detail == 5)) {
            hub->addMotion(0, 0, raw.detail == 4 ? 1 : -1);
            return;
        }
        const int bit = buttonBit(raw.detail);
        if (bit < 0) return;
        buttons = withButton(buttons, bit, down);
        hub->setButtons(buttons);
    }

    void onRawKey(const xcb_input_raw_key_press_event_t& raw, bool down) {
        // Raw key details are 32 bits wide, and bitset::test throws beyond its size.
        if (raw.detail >= kKeycodes) return;
        const auto at = static_cast<std::size_t>(raw.detail);
        if (!escapeKeycodes.test(at)) return;
        escapeHeld.set(at, down);
        // The first argument is the state over all Escape keys, the second whether this event was
        // a press. Releasing one of two held keys gives true, false.
        hub->setEscape(escapeHeld.any(), down);
    }

    // The keymap holds one bit per keycode: keycode 9 is bit 1 of byte 1. The core pointer mask is
    // put in the same bit order as buttonBit; it has no bit for button 8, which therefore starts
    // as up. Escape found held here is passed on as a state, not as a new press.
    void readInitialState() {
        const Reply<xcb_query_keymap_reply_t> keymap(
            xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        if (keymap)
            for (std::size_t code = 0; code < escapeKeycodes.size(); ++code)
                if (escapeKeycodes.test(code) && (keymap->keys[code / 8] >> (code % 8)) & 1) escapeHeld.set(code);
        const Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        const std::uint16_t mask = pointer ? pointer->mask : 0;
        buttons = static_cast<std::uint8_t>(((mask & XCB_BUTTON_MASK_1) ? 1 : 0) | ((mask & XCB_BUTTON_MASK_3) ? 2 : 0) |
                                            ((mask & XCB_BUTTON_MASK_2) ? 4 : 0));
        hub->setButtons(buttons);
        hub->setEscape(escapeHeld.any(), false);
    }

    void handle(const xcb_generic_event_t& event) {
        // The top bit only marks events sent by another client. Errors of unchecked requests also
        // come through the event queue, with type 0, and are dropped below.
        const std::uint8_t type = event.response_type & 0x7F;
        if (type == XCB_MAPPING_NOTIFY) {
            if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_KEYBOARD)
                findEscapeKeycodes();
            return;
        }
        if (type != kGenericEvent) return;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        // Other extensions share this response type, and their event numbers may coincide with
        // XInput's.
        if (generic.extension != opcode) return;
        const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
        switch (generic.event_type) {
        case XCB_INPUT_RAW_MOTION: onRawMotion(raw); break;
        case XCB_INPUT_RAW_BUTTON_PRESS: onRawButton(raw, true); break;
        case XCB_INPUT_RAW_BUTTON_RELEASE: onRawButton(raw, false); break;
        case XCB_INPUT_RAW_KEY_PRESS: onRawKey(reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event), true); break;
        case XCB_INPUT_RAW_KEY_RELEASE: onRawKey(reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event), false); break;
        case XCB_INPUT_HIERARCHY:
        case XCB_INPUT_DEVICE_CHANGED: findAxes(); break;
        default: break;
        }
    }

    // Gathering thread only.
    void run(int wakeFd) {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            // The queue is emptied before each wait, because xcb may already have read events off
            // the socket while waiting for a reply, as in findAxes. poll would not report those.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                handle(*event);
                std::free(event);
            }
            // xcb_poll_for_event returns null both for an empty queue and for a broken connection;
            // this tells them apart.
            if (xcb_connection_has_error(connection)) {
                lost = true;
                break;
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                std::fprintf(stderr, "turnova: ingresso: l'attesa degli eventi X su %s non riesce: %s; la lettura si ferma\n",
                             displayName.c_str(), std::system_category().message(errno).c_str());
                break;
            }
            // The wake descriptor ends the loop without marking the hub vanished, unlike the two
            // breaks above.
            if (fds[1].revents & POLLIN) return;
        }
        hub->markVanished();
        if (lost)
            std::fprintf(stderr, "turnova: ingresso: la connessione al display X %s si è persa; da ora il mouse e Esc "
                                 "risultano fermi\n",
                         displayName.c_str());
    }
};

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
    int screen = 0;
    c->connection = xcb_connect(shown.c_str(), &screen);
    c->displayName = shown;
    if (xcb_connection_has_error(c->connection)) {
        why = "X11: impossibile aprire il display X \"" + shown + "\"";
        return nullptr;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c->connection));
    // xcb_connect sets screen from the display name, so ":0.1" gives 1 and one step is taken here.
    // Running out of roots means that there is no such screen.
    for (int i = 0; i < screen && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) {
        why = "X11: il display X " + shown + " non ha lo schermo " + std::to_string(screen);
        return nullptr;
    }
    c->root = roots.data->root;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c->connection, &xcb_input_id);
    if (!extension || !extension->present) {
        why = "X11: il display X " + shown + " non ha l'estensione XInput";
        return nullptr;
    }
    c->opcode = extension->major_opcode;
    // XInput2 expects a client to announce its version before its other requests. A missing reply
    // counts as 0.0 and is refused below.
    const Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c->connection, xcb_input_xi_query_version(c->connection, 2, 2), nullptr));
    c->major = version ? version->major_version : 0;
    c->minor = version ? version->minor_version : 0;
    if (c->major < 2 || (c->major == 2 && c->minor < 1)) {
        why = "X11: il display X " + shown + " offre XInput " + std::to_string(c->major) + "." +
              std::to_string(c->minor) + ", serve la 2.1 o successiva";
        return nullptr;
    }
    // Needed before findAxes, which compares the axis labels with these atoms.
    c->relX = c->atom("Rel X");
    c->absX = c->atom("Abs X");
    c->relY = c->atom("Rel Y");
    c->absY = c->atom("Abs Y");

    // Master devices only: selecting every device would deliver each event twice.
    struct Mask {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    };
    const Mask masks[2] = {
        {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
             XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
             XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE},
        {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED},
    };
    static_assert(sizeof(Mask) == sizeof(xcb_input_event_mask_t) + sizeof(std::uint32_t), "the masks go on the wire as they lie");
    const auto selected = xcb_input_xi_select_events_checked(c->connection, c->root, 2,
                                                              reinterpret_cast<const xcb_input_event_mask_t*>(masks));
    // Waits for the server's answer, so a refusal is known here and open can still return null
    // with a reason.
    if (xcb_generic_error_t* error = xcb_request_check(c->connection, selected)) {
        std::free(error);
        why = "X11: il display X " + shown + " non dà gli eventi grezzi di XInput";
        return nullptr;
    }
    c->findEscapeKeycodes();
    c->findAxes();
    // Selected first, read second: raw events report changes only, so Escape already held
    // comes from the keymap; a change racing the query arrives afterwards and wins.
    c->readInitialState();
    if (xcb_connection_has_error(c->connection)) {
        why = "X11: la connessione al display X " + shown + " si è interrotta durante l'avvio";
        return nullptr;
    }

    // The pointer stays valid when c is moved below, since only the ownership moves and not the
    // object.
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
    // Reads only fields that are set before the thread starts and not changed afterwards, so it
    // needs no lock.
    return "XInput " + std::to_string(connection_->major) + "." + std::to_string(connection_->minor) +
           " eventi grezzi dal display X " + connection_->displayName;
}

}  // namespace turnova::input
