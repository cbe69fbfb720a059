#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {

struct X11LocalInputMonitor::Impl : std::enable_shared_from_this<Impl> {
    Impl(dispatch::Executor& main, std::string name) : main(main), name(std::move(name)) {}

    bool start() {
        if (thread) return true;
        auto c = std::make_unique<Connection>(name);
        if (!c->ok()) return false;
        auto op = xinput2(c->get());
        if (!op) return false;
        Display* d = c->get();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask raw{XIAllMasterDevices, sizeof bits, bits};
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(hierarchyBits, XI_HierarchyChanged);
        XIEventMask hierarchy{XIAllDevices, sizeof hierarchyBits, hierarchyBits};
        XIEventMask masks[] = {raw, hierarchy};
        XISelectEvents(d, c->root(), masks, 2);
        opcode = *op;
        hierarchyChanged(d);
        readModifiers(d);
        XSync(d, False);
        connection = std::move(c);
        thread = std::make_unique<EventThread>(dispatch::threads::activity, d, [this] { read(); });
        return true;
    }

    void stop() {
        thread.reset();
        connection.reset();
    }

    void hierarchyChanged(Display* d) {
        xtest = xtestDevices(d);
        const auto pair = curtainMasters(d);
        curtain = pair ? std::set<int>{pair->pointer, pair->keyboard} : std::set<int>{};
    }

    void readModifiers(Display* d) {
        modifierKeys.clear();
        if (XModifierKeymap* map = XGetModifierMapping(d)) {
            for (int i = 0; i < 8 * map->max_keypermod; ++i)
                if (map->modifiermap[i]) modifierKeys.push_back(map->modifiermap[i]);
            XFreeModifiermap(map);
        }
    }

    // On the reader thread.
    void read() {
        Display* d = connection->get();
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
                readModifiers(d);
                continue;
            }
            if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
            bool local = false;
            if (e.xcookie.evtype == XI_HierarchyChanged) {
                hierarchyChanged(d);
            } else {
                // What the curtain's masters bring is typed at the curtain, not at the desktop.
                const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
                if (!xtest.contains(raw->sourceid) && !curtain.contains(raw->deviceid)) {
                    local = e.xcookie.evtype != XI_RawKeyPress ||
                            std::find(modifierKeys.begin(), modifierKeys.end(), raw->detail) == modifierKeys.end();
                }
            }
            XFreeEventData(d, &e.xcookie);
            if (local) report();
        }
    }

    void report() {
        if (pending.exchange(true)) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        main.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->pending = false;
            if (self->thread && self->onActivity) self->onActivity();
        });
    }

    dispatch::Executor& main;
    std::string name;
    std::function<void()> onActivity;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<EventThread> thread;
    int opcode = 0;
    std::set<int> xtest;
    std::set<int> curtain;
    std::vector<int> modifierKeys;
    std::atomic<bool> pending{false};
};

X11LocalInputMonitor::X11LocalInputMonitor(dispatch::Executor& main, std::string displayName)
    : impl_(std::make_shared<Impl>(main, std::move(displayName))) {}

X11LocalInputMonitor::~X11LocalInputMonitor() { impl_->stop(); }

void X11LocalInputMonitor::setOnActivity(std::function<void()> onActivity) { impl_->onActivity = std::move(onActivity); }
bool X11LocalInputMonitor::start() { return impl_->start(); }
void X11LocalInputMonitor::stop() { impl_->stop(); }
bool X11LocalInputMonitor::running() const { return impl_->thread != nullptr; }

}  // namespace Orbenvaile::x11
