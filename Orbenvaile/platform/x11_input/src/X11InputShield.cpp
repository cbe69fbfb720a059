#include <X11/Xlib-xcb.h>

#include "signal_stack/SignalStack.hpp"
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileMedia/KeyCodes.hpp"
#include "X11Support.hpp"
#include "dispatch/QueueName.hpp"

namespace Orbenvaile::x11 {
namespace {

namespace KC = OrbenvaileMedia::KeyCodes;

// The peer's virtual key code of an X key code; -1 for a key the tables do not know.
std::int64_t macCode(int xKeyCode) {
    if (auto hid = KC::hidUsageForXKeyCode(xKeyCode))
        if (auto code = KC::virtualKey(*hid)) return *code;
    return -1;
}

// libxkbcommon's view of the core keyboard, for the characters a key types.
struct Keyboard {
    ~Keyboard() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
    bool load(Display* display) {
        xcb_connection_t* xcb = XGetXCBConnection(display);
        XFlush(display);
        if (!xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return false;
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(xcb);
        if (device < 0) return false;
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (!context) return false;
        keymap = xkb_x11_keymap_new_from_device(context, xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return false;
        state = xkb_x11_state_new_from_device(keymap, xcb, device);
        return state != nullptr;
    }
    bool option() const { return xkb_state_mod_name_is_active(state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0; }
    bool capsLock() const { return xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0; }

    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
};

constexpr auto modsChanged = XKB_STATE_MODS_DEPRESSED | XKB_STATE_MODS_LATCHED | XKB_STATE_MODS_LOCKED;
constexpr Time repeatGapMs = 10;

// One raising's hold on the devices, on the shield's thread. The devices attached to a master
// are moved onto a master pair of the curtain's own, which the shield grabs; a floating one is
// grabbed itself. Grabbing an attached slave would float it, and a server that cannot attach a
// floating device again falls over when that grab ends (Xephyr 21.1 does, at once).
struct Hold {
    Display* d;
    ::Window root;
    int opcode;
    Keyboard& keyboard;
    const control::InputShield::Handlers& handlers;
    std::set<int> xtest;
    std::set<int> grabbed;
    CurtainMasters ours;
    CurtainMasters core;
    std::map<int, int> moved;  // slave -> the master it came from
    Cursor blank = None;
    struct {
        int key = 0;
        Time at = 0;
    } released;  // the last key let go, and when

    static bool isSlave(int use) { return use == XISlavePointer || use == XISlaveKeyboard || use == XIFloatingSlave; }

    bool grab(int device, ::Window window, Cursor cursor = None) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
        XIEventMask mask{device, sizeof bits, bits};
        const Status s = XIGrabDevice(d, device, window, CurrentTime, cursor, XIGrabModeAsync, XIGrabModeAsync, False, &mask);
        if (s == Success) grabbed.insert(device);
        return s == Success;
    }

    // The curtain's master pair, held, with no pointer of its own to be seen.
    bool holdMasters() {
        ErrorTrap trap(d);
        XIAddMasterInfo add{XIAddMaster, const_cast<char*>(curtainMasterName), True, True};
        XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        if (trap.sync() != 0) return false;
        const auto found = curtainMasters(d);
        if (!found) return false;
        ours = *found;
        xtest = xtestDevices(d);
        char none[1] = {0};
        const Pixmap empty = XCreateBitmapFromData(d, root, none, 1, 1);
        XColor black{};
        blank = XCreatePixmapCursor(d, empty, empty, &black, &black, 0, 0);
        XFreePixmap(d, empty);
        return grab(ours.keyboard, root) && grab(ours.pointer, root, blank) && trap.sync() == 0;
    }

    // A physical slave: onto the curtain's master of its kind, or grabbed when it floats.
    bool take(int device, int use, int attachment) {
        if (use == XIFloatingSlave) return grab(device, root);
        XIAttachSlaveInfo attach{XIAttachSlave, device, use == XISlaveKeyboard ? ours.keyboard : ours.pointer};
        XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&attach), 1);
        moved.emplace(device, attachment);
        return true;
    }

    bool ourMaster(int device) const { return device == ours.pointer || device == ours.keyboard; }

    // Every enabled physical slave, or false at the first one that cannot be held.
    bool holdPhysical() {
        ErrorTrap trap(d);
        if (!holdMasters()) return false;
        bool allHeld = true;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
        for (int i = 0; i < count && allHeld; ++i) {
            const XIDeviceInfo& info = devices[i];
            if (isSlave(info.use) && info.enabled && !xtest.contains(info.deviceid) && !ourMaster(info.attachment))
                allHeld = take(info.deviceid, info.use, info.attachment);
        }
        XIFreeDeviceInfo(devices);
        return trap.sync() == 0 && allHeld;
    }

    // Each moved device back on the master it came from (the core pair's when that has gone),
    // then the curtain's pair removed. No device floats on the way.
    void releaseAll() {
        ErrorTrap trap(d);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
        std::set<int> masters;
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XIMasterPointer || devices[i].use == XIMasterKeyboard) masters.insert(devices[i].deviceid);
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& info = devices[i];
            const auto from = moved.find(info.deviceid);
            if (from == moved.end() || !ourMaster(info.attachment)) continue;
            const bool keyboardSide = info.attachment == ours.keyboard;
            const int back = masters.contains(from->second) && !ourMaster(from->second) ? from->second
                             : keyboardSide                                               ? core.keyboard
                                                                                          : core.pointer;
            XIAttachSlaveInfo attach{XIAttachSlave, info.deviceid, back};
            XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&attach), 1);
        }
        XIFreeDeviceInfo(devices);
        for (int device : grabbed) XIUngrabDevice(d, device, CurrentTime);
        if (ours.pointer >= 0) removeMasters(d, ours, core);
        if (blank != None) XFreeCursor(d, blank);
        XSync(d, False);
    }

    void watchHierarchy() {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask hierarchy{XIAllDevices, sizeof bits, bits};
        XISelectEvents(d, root, &hierarchy, 1);
        XSync(d, False);
    }

    void modifiersChanged() const {
        if (handlers.modifiersChanged) handlers.modifiersChanged(keyboard.option(), keyboard.capsLock());
    }

    void keyPressed(const XIDeviceEvent& key) {
        if (key.flags & XIKeyRepeat) return;
        // A nested server (Xephyr) gets a held key's repeats from its host as a release and a
        // press within a millisecond or so, which no hand can do: a repeat all the same.
        const bool repeat = key.detail == released.key && key.time - released.at < repeatGapMs;
        const auto code = static_cast<xkb_keycode_t>(key.detail);
        char text[64] = {};
        xkb_state_key_get_utf8(keyboard.state, code, text, sizeof text);
        if (xkb_state_update_key(keyboard.state, code, XKB_KEY_DOWN) & modsChanged) {
            modifiersChanged();
        } else if (handlers.keyTyped && !repeat) {
            handlers.keyTyped(macCode(key.detail), text);
        }
    }

    void keyReleased(const XIDeviceEvent& key) {
        released = {key.detail, key.time};
        if (xkb_state_update_key(keyboard.state, static_cast<xkb_keycode_t>(key.detail), XKB_KEY_UP) & modsChanged)
            modifiersChanged();
    }

    // A device plugged in (or attached elsewhere) while the curtain is up is shut out too.
    void hierarchyChanged(const XIHierarchyEvent& h) {
        xtest = xtestDevices(d);
        for (int i = 0; i < h.num_info; ++i) {
            const auto& info = h.info[i];
            if (!(info.flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached | XISlaveDetached))) continue;
            if (isSlave(info.use) && info.enabled && !xtest.contains(info.deviceid) && !grabbed.contains(info.deviceid) &&
                !ourMaster(info.attachment))
                take(info.deviceid, info.use, info.attachment);
        }
    }

    void handle(XEvent& e) {
        if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) return;
        switch (e.xcookie.evtype) {
            case XI_KeyPress: keyPressed(*static_cast<const XIDeviceEvent*>(e.xcookie.data)); break;
            case XI_KeyRelease: keyReleased(*static_cast<const XIDeviceEvent*>(e.xcookie.data)); break;
            case XI_HierarchyChanged: hierarchyChanged(*static_cast<const XIHierarchyEvent*>(e.xcookie.data)); break;
            default: break;
        }
        XFreeEventData(d, &e.xcookie);
    }

    // Handles what the connection has already read.
    void drain() {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            handle(e);
        }
    }
};

}  // namespace

struct X11InputShield::Impl {
    explicit Impl(std::string name) : name(std::move(name)) {}

    // On the shield's thread: the whole life of one raising.
    void run(control::InputShield::Handlers handlers, std::promise<bool>& ready) {
        dispatch::nameThisThread(dispatch::threads::curtain);
        Connection connection(name);
        Keyboard keyboard;
        std::optional<int> opcode;
        if (connection.ok()) opcode = xinput2(connection.get());
        if (!opcode || !keyboard.load(connection.get())) {
            ready.set_value(false);
            return;
        }
        Display* d = connection.get();
        // Xlib ends the whole program when a connection breaks, unless told otherwise: a killed
        // connection ends only the shield.
        XSetIOErrorExitHandler(
            d, [](Display*, void* self) { static_cast<Impl*>(self)->lost = true; }, this);
        Hold hold{d, connection.root(), *opcode, keyboard, handlers, xtestDevices(d), {}, {}, corePair(d), {}, None, {}};
        removeLeftCurtain(d);
        if (!hold.holdPhysical()) {
            // One device we cannot hold: hold none.
            hold.releaseAll();
            ready.set_value(false);
            return;
        }
        hold.watchHierarchy();
        ready.set_value(true);
        hold.modifiersChanged();
        waitForEnd(hold);
        if (stopping) {
            hold.releaseAll();
            return;
        }
        // The connection is gone, and the server dropped its grabs with it, but not the curtain's
        // master pair: the devices on it go back to the core pair.
        if (Connection again(name); again.ok()) removeLeftCurtain(again.get());
        endedByItself = true;
        if (handlers.ended) handlers.ended();
    }

    // Until lowered or the connection is lost.
    void waitForEnd(Hold& hold) {
        pollfd fds[2] = {{ConnectionNumber(hold.d), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping) {
            hold.drain();
            if (lost) break;
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        }
    }

    std::string name;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> endedByItself{false};
};

X11InputShield::X11InputShield(std::string displayName) : impl_(std::make_unique<Impl>(std::move(displayName))) {
    // A program that ended without lowering left its pair: the devices on it go back now.
    if (Connection c(impl_->name); c.ok() && xinput2(c.get())) removeLeftCurtain(c.get());
}

X11InputShield::~X11InputShield() { lower(); }

bool X11InputShield::raise(Handlers handlers) {
    if (impl_->thread.joinable()) {
        if (!impl_->endedByItself) return true;
        lower();
    }
    impl_->stopping = false;
    impl_->lost = false;
    impl_->endedByItself = false;
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Shared with the thread: it may still be inside set_value when this side has its answer.
    auto ready = std::make_shared<std::promise<bool>>();
    auto result = ready->get_future();
    impl_->thread = std::thread([this, ready, handlers = std::move(handlers)]() mutable {
        signal_stack::ensureForThisThread();
        impl_->run(std::move(handlers), *ready);
    });
    // Raising returns once every device is held, or none is.
    if (result.get()) return true;
    impl_->thread.join();
    close(impl_->wakeFd);
    impl_->wakeFd = -1;
    return false;
}

void X11InputShield::lower() {
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(impl_->wakeFd, &one, sizeof one);
    impl_->thread.join();
    close(impl_->wakeFd);
    impl_->wakeFd = -1;
}

}  // namespace Orbenvaile::x11
