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
        std::set<int> xtest = xtestDevices(d);
        std::set<int> grabbed;
        auto grab = [&](int device) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_KeyPress);
            XISetMask(bits, XI_KeyRelease);
            XIEventMask mask{device, sizeof bits, bits};
            const Status s = XIGrabDevice(d, device, connection.root(), CurrentTime, None, XIGrabModeAsync,
                                          XIGrabModeAsync, False, &mask);
            if (s == Success) grabbed.insert(device);
            return s == Success;
        };
        // Floating slaves too: one floats while another client grabs it, and comes back when that
        // grab ends.
        auto slave = [](int use) { return use == XISlavePointer || use == XISlaveKeyboard || use == XIFloatingSlave; };
        auto physical = [&](const XIDeviceInfo& info) {
            return slave(info.use) && info.enabled && !xtest.contains(info.deviceid);
        };

        bool allGrabbed = true;
        {
            ErrorTrap trap(d);
            int count = 0;
            XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
            for (int i = 0; i < count && allGrabbed; ++i)
                if (physical(devices[i])) allGrabbed = grab(devices[i].deviceid);
            XIFreeDeviceInfo(devices);
            if (trap.sync() != 0) allGrabbed = false;
        }
        if (!allGrabbed) {
            // One device we cannot hold: hold none.
            for (int device : grabbed) XIUngrabDevice(d, device, CurrentTime);
            XSync(d, False);
            ready.set_value(false);
            return;
        }
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask hierarchy{XIAllDevices, sizeof hierarchyBits, hierarchyBits};
        XISelectEvents(d, connection.root(), &hierarchy, 1);
        XSync(d, False);
        ready.set_value(true);
        if (handlers.modifiersChanged) handlers.modifiersChanged(keyboard.option(), keyboard.capsLock());

        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        while (!stopping) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != GenericEvent || e.xcookie.extension != *opcode || !XGetEventData(d, &e.xcookie)) continue;
                switch (e.xcookie.evtype) {
                    case XI_KeyPress: {
                        const auto* key = static_cast<const XIDeviceEvent*>(e.xcookie.data);
                        if (key->flags & XIKeyRepeat) break;
                        const auto code = static_cast<xkb_keycode_t>(key->detail);
                        char text[64] = {};
                        xkb_state_key_get_utf8(keyboard.state, code, text, sizeof text);
                        if (xkb_state_update_key(keyboard.state, code, XKB_KEY_DOWN) & modsChanged) {
                            if (handlers.modifiersChanged) handlers.modifiersChanged(keyboard.option(), keyboard.capsLock());
                        } else if (handlers.keyTyped) {
                            handlers.keyTyped(macCode(key->detail), text);
                        }
                        break;
                    }
                    case XI_KeyRelease: {
                        const auto* key = static_cast<const XIDeviceEvent*>(e.xcookie.data);
                        if (xkb_state_update_key(keyboard.state, static_cast<xkb_keycode_t>(key->detail), XKB_KEY_UP) &
                                modsChanged &&
                            handlers.modifiersChanged)
                            handlers.modifiersChanged(keyboard.option(), keyboard.capsLock());
                        break;
                    }
                    case XI_HierarchyChanged: {
                        // A device plugged in while the curtain is up is shut out too.
                        const auto* h = static_cast<const XIHierarchyEvent*>(e.xcookie.data);
                        xtest = xtestDevices(d);
                        for (int i = 0; i < h->num_info; ++i) {
                            const auto& info = h->info[i];
                            if (!(info.flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached))) continue;
                            if (slave(info.use) && info.enabled && !xtest.contains(info.deviceid) &&
                                !grabbed.contains(info.deviceid))
                                grab(info.deviceid);
                        }
                        break;
                    }
                    default: break;
                }
                XFreeEventData(d, &e.xcookie);
            }
            if (lost) break;
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        }
        if (stopping) {
            for (int device : grabbed) XIUngrabDevice(d, device, CurrentTime);
            XSync(d, False);
            return;
        }
        // The connection is gone, and the server dropped its grabs with it.
        endedByItself = true;
        if (handlers.ended) handlers.ended();
    }

    std::string name;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> endedByItself{false};
};

X11InputShield::X11InputShield(std::string displayName) : impl_(std::make_unique<Impl>(std::move(displayName))) {}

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
