#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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
        thread = std::make_unique<EventThread>(dispatch::threads::covers, connection.get(), [weak] {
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
        sizes.clear();
    }

    // 32-bit pixels go to the server as they are on a 24-bit true-colour screen with the usual
    // masks; other true-colour screens (16 or 30 bits) take them converted pixel by pixel.
    bool plainPixels() const {
        Display* d = connection.get();
        const int s = DefaultScreen(d);
        const Visual* v = DefaultVisual(d, s);
        return DefaultDepth(d, s) == 24 && v->red_mask == 0xff0000 && v->green_mask == 0x00ff00 &&
               v->blue_mask == 0x0000ff;
    }

    bool trueColour() const {
        Display* d = connection.get();
        const int s = DefaultScreen(d);
        const Visual* v = DefaultVisual(d, s);
        return v->c_class == TrueColor && v->red_mask != 0 && v->green_mask != 0 && v->blue_mask != 0;
    }

    // One 8-bit channel placed in `mask`, scaled to the mask's width.
    static unsigned long channel(std::uint32_t value, unsigned long mask) {
        const int shift = __builtin_ctzl(mask);
        const int bits = __builtin_popcountl(mask);
        const unsigned long scaled = bits <= 8 ? value >> (8 - bits) : (value << (bits - 8)) | (value >> (16 - bits));
        return (scaled << shift) & mask;
    }

    // The picture in the screen's own pixels; none when the server cannot take it.
    XImage* image(control::CoverPicture& picture) {
        Display* d = connection.get();
        const int s = DefaultScreen(d);
        Visual* v = DefaultVisual(d, s);
        const auto width = static_cast<unsigned>(picture.width);
        const auto height = static_cast<unsigned>(picture.height);
        if (plainPixels())
            return XCreateImage(d, v, 24, ZPixmap, 0, reinterpret_cast<char*>(picture.pixels.data()), width, height,
                                32, static_cast<int>(width * 4));
        XImage* out = XCreateImage(d, v, static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap, 0, nullptr, width,
                                   height, 32, 0);
        if (!out) return nullptr;
        out->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(out->bytes_per_line) * height));
        if (!out->data) {
            XDestroyImage(out);
            return nullptr;
        }
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * width + x];
                XPutPixel(out, static_cast<int>(x), static_cast<int>(y),
                          channel((p >> 16) & 0xff, v->red_mask) | channel((p >> 8) & 0xff, v->green_mask) |
                              channel(p & 0xff, v->blue_mask));
            }
        }
        return out;
    }

    // The window's background becomes the picture, so the server repaints it by itself.
    void paint(::Window w, const XRectangle& r) {
        Display* d = connection.get();
        const int s = DefaultScreen(d);
        control::CoverPicture picture;
        if (content && trueColour()) picture = content(r.width, r.height);
        const bool fits = picture.width == r.width && picture.height == r.height && picture.width > 0 &&
                          picture.height > 0 &&
                          picture.pixels.size() == static_cast<std::size_t>(picture.width) * picture.height;
        XImage* pixels = fits ? image(picture) : nullptr;
        if (!pixels) {
            XSetWindowBackground(d, w, BlackPixel(d, s));
            XClearWindow(d, w);
            return;
        }
        const Pixmap pixmap = XCreatePixmap(d, w, r.width, r.height, static_cast<unsigned>(DefaultDepth(d, s)));
        const GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, pixels, 0, 0, 0, 0, r.width, r.height);
        XFreeGC(d, gc);
        if (plainPixels()) pixels->data = nullptr;  // the vector keeps its pixels
        XDestroyImage(pixels);
        XSetWindowBackgroundPixmap(d, w, pixmap);
        XFreePixmap(d, pixmap);
        XClearWindow(d, w);
    }

    void paintAll() {
        for (std::size_t i = 0; i < windows.size(); ++i) paint(windows[i], sizes[i]);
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
    std::vector<XRectangle> sizes;  // of `windows`, in the same order
    std::function<control::CoverPicture(int, int)> content;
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
            impl_->sizes.push_back({0, 0, std::max<unsigned short>(r.width, 1), std::max<unsigned short>(r.height, 1)});
            ids.push_back(static_cast<std::uint32_t>(w));
        }
        impl_->paintAll();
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

void X11CoverWindows::setContent(std::function<control::CoverPicture(int, int)> draw) {
    std::lock_guard lock(impl_->mutex);
    impl_->content = std::move(draw);
}

void X11CoverWindows::redraw() {
    if (!impl_->connection.ok()) return;
    std::lock_guard lock(impl_->mutex);
    impl_->paintAll();
    XFlush(impl_->connection.get());
}

std::optional<std::string> X11CoverWindows::unavailable() const {
    if (!impl_->connection.ok() || impl_->trueColour()) return std::nullopt;
    return std::string(control::coversNeedTrueColour);
}

void X11CoverWindows::stopWatching() {
    std::lock_guard lock(impl_->mutex);
    impl_->onChange = nullptr;
}

}  // namespace Orbenvaile::x11
