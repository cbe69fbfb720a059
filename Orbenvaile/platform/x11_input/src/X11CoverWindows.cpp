#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "X11Support.hpp"

namespace Orbenvaile::x11 {

struct X11CoverWindows::Impl : std::enable_shared_from_this<Impl> {
    Impl(dispatch::Executor& main, std::string name) : main(main), connection(name) {
        if (!connection.ok()) return;
        Display* d = connection.get();
        int error;
        hasRandr = XRRQueryExtension(d, &randrEvent, &error);
        if (hasRandr)
            XRRSelectInput(d, connection.root(),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // Maps and restacking of every top-level window, to stay above them; the root's own
        // ConfigureNotify is how a change of the monitors (and of the screen's size) shows.
        XSelectInput(d, connection.root(), SubstructureNotifyMask | StructureNotifyMask);
        XSync(d, False);
    }

    void startThread() {
        std::weak_ptr<Impl> weak = weak_from_this();
        thread = std::make_unique<EventThread>("orb-covers", connection.get(), [weak] {
            if (auto self = weak.lock()) self->read();
        });
    }

    // Monitor rectangles in root pixels; the whole screen when XRandR gives none.
    std::vector<XRectangle> monitors() {
        Display* d = connection.get();
        std::vector<XRectangle> out;
        if (hasRandr) {
            int count = 0;
            if (XRRMonitorInfo* m = XRRGetMonitors(d, connection.root(), True, &count)) {
                for (int i = 0; i < count; ++i)
                    out.push_back({static_cast<short>(m[i].x), static_cast<short>(m[i].y),
                                   static_cast<unsigned short>(m[i].width), static_cast<unsigned short>(m[i].height)});
                XRRFreeMonitors(m);
            }
        }
        if (out.empty()) {
            const int s = DefaultScreen(d);
            out.push_back({0, 0, static_cast<unsigned short>(DisplayWidth(d, s)), static_cast<unsigned short>(DisplayHeight(d, s))});
        }
        return out;
    }

    ::Window make(const XRectangle& r) {
        Display* d = connection.get();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d, DefaultScreen(d));
        a.border_pixel = 0;
        a.event_mask = VisibilityChangeMask;
        const ::Window w = XCreateWindow(d, connection.root(), r.x, r.y, std::max<unsigned>(r.width, 1),
                                         std::max<unsigned>(r.height, 1), 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
        // No input region: clicks reach the windows beneath, the remote viewer's included.
        XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XClassHint hint{const_cast<char*>("orbenvaile-curtain"), const_cast<char*>("Orbenvaile")};
        XSetClassHint(d, w, &hint);
        XStoreName(d, w, "Orbenvaile curtain");
        XMapRaised(d, w);
        return w;
    }

    void destroyAll() {
        for (auto w : windows) XDestroyWindow(connection.get(), w);
        windows.clear();
    }

    void raiseAll() {
        for (auto w : windows) XRaiseWindow(connection.get(), w);
        XFlush(connection.get());
    }

    bool ours(::Window w) const { return std::find(windows.begin(), windows.end(), w) != windows.end(); }

    // On the event thread.
    void read() {
        std::lock_guard lock(mutex);
        Display* d = connection.get();
        bool restack = false, screens = false;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (hasRandr && e.type >= randrEvent && e.type <= randrEvent + RRNotify) {
                if (e.type == randrEvent + RRScreenChangeNotify) XRRUpdateConfiguration(&e);
                screens = true;
            } else if (e.type == MapNotify && !ours(e.xmap.window)) {
                restack = true;
            } else if (e.type == ConfigureNotify && e.xconfigure.window == connection.root()) {
                screens = true;
            } else if (e.type == ConfigureNotify && !ours(e.xconfigure.window)) {
                restack = true;
            } else if (e.type == VisibilityNotify && ours(e.xvisibility.window) &&
                       e.xvisibility.state != VisibilityUnobscured) {
                restack = true;
            }
        }
        if (restack && !windows.empty()) raiseAll();
        if (screens && onChange && !changePending.exchange(true)) {
            std::weak_ptr<Impl> weak = weak_from_this();
            main.post([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->changePending = false;
                std::function<void()> f;
                {
                    std::lock_guard lock(self->mutex);
                    f = self->onChange;
                }
                if (f) f();
            });
        }
    }

    dispatch::Executor& main;
    Connection connection;
    bool hasRandr = false;
    int randrEvent = 0;
    std::mutex mutex;
    std::vector<::Window> windows;
    std::function<void()> onChange;
    std::atomic<bool> changePending{false};
    std::unique_ptr<EventThread> thread;
};

X11CoverWindows::X11CoverWindows(dispatch::Executor& main, std::string displayName)
    : impl_(std::make_shared<Impl>(main, std::move(displayName))) {
    if (impl_->connection.ok()) impl_->startThread();
}

X11CoverWindows::~X11CoverWindows() {
    if (!impl_->connection.ok()) return;
    impl_->thread.reset();
    std::lock_guard lock(impl_->mutex);
    impl_->destroyAll();
    XSync(impl_->connection.get(), False);
}

std::vector<std::uint32_t> X11CoverWindows::cover() {
    std::vector<std::uint32_t> ids;
    if (!impl_->connection.ok()) return ids;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->destroyAll();
        for (const auto& r : impl_->monitors()) {
            const ::Window w = impl_->make(r);
            impl_->windows.push_back(w);
            ids.push_back(static_cast<std::uint32_t>(w));
        }
        XSync(impl_->connection.get(), False);
    }
    impl_->thread->wake();
    return ids;
}

void X11CoverWindows::uncover() {
    if (!impl_->connection.ok()) return;
    std::lock_guard lock(impl_->mutex);
    impl_->destroyAll();
    XSync(impl_->connection.get(), False);
}

void X11CoverWindows::watchScreens(std::function<void()> onChange) {
    std::lock_guard lock(impl_->mutex);
    impl_->onChange = std::move(onChange);
}

void X11CoverWindows::stopWatching() {
    std::lock_guard lock(impl_->mutex);
    impl_->onChange = nullptr;
}

}  // namespace Orbenvaile::x11
