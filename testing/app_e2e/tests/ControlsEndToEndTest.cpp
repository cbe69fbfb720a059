// Every control of the main window, the viewer's window, the call strip and the settings window
// that acts on the other side, pressed through the accessibility bus in the real program, with
// the effect checked on the other copy. Ann's copy and Bo's run on X servers of their own, so
// what Ann sees of Bo's screen is his. The run writes a table (control, expected effect, seen)
// and screenshots into the build's screenshot folder, and prints the table.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Orbenvaile/model/PressSource.hpp"
#include "TeamFixture.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "testing/media/AudioSignals.hpp"
#include "testing/shell/Process.hpp"

// Last: Xlib's macros (None, Status, Bool ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

using testing::atspi::waitUntil;

namespace app_e2e {
namespace {

namespace fs = std::filesystem;

// Rows whose effect is still open: they are run and shown like every other row, but their failure
// does not fail the test. Take a row off once its fault is mended. A row on it that passes is
// reported in the table and the output (some faults show only now and then, so a pass alone does
// not prove a mend).
const std::set<std::string> kAwaitingMends = {};

struct Row {
    std::string control, expected, seen;
    bool passed = false;
};

// Asks every shown top-level window of `display` whose title ends with `suffix` to close, as a
// window manager's close button does (WM_DELETE_WINDOW); how many it asked.
int closeAsTheWindowManagerDoes(const std::string& display, const std::string& suffix) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return 0;
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom close = XInternAtom(x, "WM_DELETE_WINDOW", False);
    const Atom title = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int asked = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x, children[i], title, 0, 1024, False, utf8, &type, &format, &items, &after, &data) !=
                    Success ||
                data == nullptr)
                continue;
            const std::string name(reinterpret_cast<const char*>(data), items);
            XFree(data);
            XWindowAttributes a{};
            if (!name.ends_with(suffix) || XGetWindowAttributes(x, children[i], &a) == 0 || a.map_state != IsViewable)
                continue;
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(close);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, children[i], False, NoEventMask, &e);
            ++asked;
        }
        if (children != nullptr) XFree(children);
    }
    XSync(x, False);
    XCloseDisplay(x);
    return asked;
}

// What the host drew on its screen, as its X server was told: a client of the test's own on that
// server follows every override-redirect window that covers the whole screen (the drawing overlay
// is one, cut to its lines) and keeps every bounding shape such a window is given, until the
// overlay goes. A drawing is then judged on all the host drew of it, whenever each piece came.
class OverlayShapes {
public:
    struct Seen {
        QImage drawn;  // a screen-sized mask of every shape shown
        int shapes = 0;
        bool shown = false;
        bool gone = false;  // shown, and hidden or closed since
    };

    explicit OverlayShapes(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        int errorBase = 0;
        if (!dpy_ || !XShapeQueryExtension(dpy_, &shapeEvent_, &errorBase) || ::pipe(wake_) != 0) {
            why_ = dpy_ ? "no shape extension on " + display : "no X server at " + display;
            return;
        }
        // A window may go between its event and a question about it; the question then just fails.
        previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const int screen = DefaultScreen(dpy_);
        width_ = DisplayWidth(dpy_, screen);
        height_ = DisplayHeight(dpy_, screen);
        drawn_ = QImage(width_, height_, QImage::Format_Grayscale8);
        drawn_.fill(0);
        root_ = RootWindow(dpy_, screen);
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        ::Window rootOut = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy_, root_, &rootOut, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) consider(children[i]);
            XFree(children);
        }
        XFlush(dpy_);
        thread_ = std::thread([this] { run(); });
    }
    ~OverlayShapes() {
        if (thread_.joinable()) {
            const char stop = 0;
            (void)!::write(wake_[1], &stop, 1);
            thread_.join();
        }
        if (wake_[0] >= 0) {
            ::close(wake_[0]);
            ::close(wake_[1]);
        }
        if (dpy_) {
            XCloseDisplay(dpy_);
            XSetErrorHandler(previousHandler_);
        }
    }
    OverlayShapes(const OverlayShapes&) = delete;
    OverlayShapes& operator=(const OverlayShapes&) = delete;

    // Empty when following; else why it cannot.
    const std::string& why() const { return why_; }
    Seen seen() {
        std::lock_guard guard(mutex_);
        return Seen{drawn_.copy(), shapes_, shown_, gone_};
    }

private:
    void run() {
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                handle(e);
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    void handle(const XEvent& e) {
        if (e.type == CreateNotify && e.xcreatewindow.parent == root_) {
            consider(e.xcreatewindow.window);
        } else if (e.type == ConfigureNotify && !followed_.contains(e.xconfigure.window)) {
            consider(e.xconfigure.window);
        } else if (e.type == MapNotify && followed_.contains(e.xmap.window)) {
            record(e.xmap.window);
        } else if ((e.type == UnmapNotify && followed_.contains(e.xunmap.window)) ||
                   (e.type == DestroyNotify && followed_.contains(e.xdestroywindow.window))) {
            std::lock_guard guard(mutex_);
            gone_ = gone_ || shown_;
        } else if (e.type == shapeEvent_ + ShapeNotify) {
            const auto& shape = reinterpret_cast<const XShapeEvent&>(e);
            if (shape.kind == ShapeBounding && followed_.contains(shape.window)) record(shape.window);
        }
    }

    // Follows a top-level override-redirect window that covers the screen.
    void consider(::Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a) || !a.override_redirect || a.width != width_ || a.height != height_)
            return;
        followed_.insert(w);
        XShapeSelectInput(dpy_, w, ShapeNotifyMask);
        record(w);
    }

    // The window's bounding shape into the mask, if it is cut to one and shows.
    void record(::Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return;
        int bounding = 0, clip = 0, bx = 0, by = 0, cx = 0, cy = 0;
        unsigned bw = 0, bh = 0, cw = 0, ch = 0;
        if (!XShapeQueryExtents(dpy_, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) || !bounding) return;
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(dpy_, w, ShapeBounding, &count, &ordering);
        std::lock_guard guard(mutex_);
        shown_ = true;
        ++shapes_;
        for (int i = 0; i < count; ++i)
            for (int y = std::max(0, a.y + rects[i].y); y < std::min(height_, a.y + rects[i].y + rects[i].height); ++y)
                for (int x = std::max(0, a.x + rects[i].x); x < std::min(width_, a.x + rects[i].x + rects[i].width);
                     ++x)
                    drawn_.scanLine(y)[x] = 255;
        if (rects) XFree(rects);
    }

    Display* dpy_;
    std::string why_;
    int shapeEvent_ = 0;
    int wake_[2] = {-1, -1};
    XErrorHandler previousHandler_ = nullptr;
    ::Window root_ = 0;
    int width_ = 0, height_ = 0;
    std::set<::Window> followed_;  // the thread's own
    std::mutex mutex_;
    QImage drawn_;
    int shapes_ = 0;
    bool shown_ = false, gone_ = false;
    std::thread thread_;
};

// The X server's own device `name`, opened for XTest's device requests; null without one.
XDevice* openOwnDevice(Display* d, const char* name) {
    XDevice* device = nullptr;
    int n = 0;
    if (XIDeviceInfo* info = d ? XIQueryDevice(d, XIAllDevices, &n) : nullptr) {
        for (int i = 0; i < n; ++i)
            if (info[i].name && std::strcmp(info[i].name, name) == 0)
                device = XOpenDevice(d, static_cast<XID>(info[i].deviceid));
        XIFreeDeviceInfo(info);
    }
    return device;
}

// The person at an X server, with the server's own mouse ("Xvfb mouse"). No one can move a
// virtual server's own device but a client: XTest's device requests queue each move and click on
// that device, so XInput 2 names it as the source exactly as for a person's mouse. Bo's copy sees
// them as the person's; a controller's input reaches his server through XTest's own device.
class OwnMouse {
public:
    explicit OwnMouse(const std::string& display)
        : d_(XOpenDisplay(display.c_str())), mouse_(openOwnDevice(d_, "Xvfb mouse")) {}
    ~OwnMouse() {
        if (mouse_) XCloseDevice(d_, mouse_);
        if (d_) XCloseDisplay(d_);
    }
    OwnMouse(const OwnMouse&) = delete;
    OwnMouse& operator=(const OwnMouse&) = delete;
    bool usable() const { return mouse_ != nullptr; }
    // Where the pointer of the server stands, whoever moved it.
    QPoint at() const {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (d_) XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }
    void moveTo(QPoint p) {
        int axes[2] = {p.x(), p.y()};
        XTestFakeDeviceMotionEvent(d_, mouse_, False, 0, axes, 2, CurrentTime);
        XSync(d_, False);
    }
    // Whether the server's pointer holds its first button down, whoever pressed it.
    bool buttonDown() const {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        return d_ && XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &x, &y, &wx, &wy, &mask) &&
               (mask & Button1Mask) != 0;
    }
    // A click wherever the pointer stands: no motion of its own.
    void click() {
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
    XDevice* mouse_;
};

// The keyboard of the person at an X server, as OwnMouse is their mouse: "Xvfb keyboard".
class OwnKeyboard {
public:
    static constexpr unsigned tab = 23, space = 65, shiftL = 50;  // Xvfb's default keymap
    explicit OwnKeyboard(const std::string& display)
        : d_(XOpenDisplay(display.c_str())), keyboard_(openOwnDevice(d_, "Xvfb keyboard")) {}
    ~OwnKeyboard() {
        if (keyboard_) XCloseDevice(d_, keyboard_);
        if (d_) XCloseDisplay(d_);
    }
    OwnKeyboard(const OwnKeyboard&) = delete;
    OwnKeyboard& operator=(const OwnKeyboard&) = delete;
    bool usable() const { return keyboard_ != nullptr; }
    // A key pressed and let go, with `modifier` held around it.
    void tap(unsigned key, unsigned modifier = 0) {
        if (modifier) XTestFakeDeviceKeyEvent(d_, keyboard_, modifier, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(d_, keyboard_, key, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(d_, keyboard_, key, False, nullptr, 0, CurrentTime);
        if (modifier) XTestFakeDeviceKeyEvent(d_, keyboard_, modifier, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
    XDevice* keyboard_;
};

// A window of the test's own on an X server's desktop that counts the clicks it is given.
class ClickTarget {
public:
    ClickTarget(const std::string& display, QRect where) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x30a050;
        a.event_mask = ButtonPressMask;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), where.x(), where.y(), static_cast<unsigned>(where.width()),
                           static_cast<unsigned>(where.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(d_, w_);
        XSync(d_, False);
    }
    ~ClickTarget() {
        if (!d_) return;
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }
    ClickTarget(const ClickTarget&) = delete;
    ClickTarget& operator=(const ClickTarget&) = delete;
    int clicks() {
        while (d_ && XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ButtonPress) ++clicks_;
        }
        return clicks_;
    }

private:
    Display* d_;
    ::Window w_ = 0;
    int clicks_ = 0;
};

QPoint centre(const Node::Box& b) {
    return {b.x + b.width / 2, b.y + b.height / 2};
}
bool inside(const Node::Box& b, QPoint p) {
    return p.x() >= b.x && p.x() < b.x + b.width && p.y() >= b.y && p.y() < b.y + b.height;
}
std::string str(QPoint p) {
    return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")";
}

class ControlsEndToEnd : public TeamFixture {
protected:
    void SetUp() override {
        boOwnDisplay_ = true;
        TeamFixture::SetUp();
    }

    // Both copies signed in, Bo's settings window open (his screen shows something to share, and
        // its controls are at hand) and Ann's main window showing Bo.
    void startBoth() {
        ASSERT_TRUE(launch()) << state();
        ASSERT_TRUE(signIn(ann(), why_)) << why_;
        ASSERT_TRUE(launchBo(why_)) << why_;
        // Bo's settings window open: his screen shows something to share, and its controls are at hand.
        ASSERT_TRUE(trayClick(false, "Settings…", why_)) << why_;
        ASSERT_TRUE(waitFor(bo(), Role::any, "Orbenvaile Settings")) << bo().dump();
        openPopover(true);
        ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Ring", 40s)) << ann().dump() << bothStates();
    }

    // The copies' trees, asked for again each time: a node kept across windows may go stale.
    Node ann() const { return session_->application("Orbenvaile", app_->pid(), 5s); }
    Node bo() const { return session_->application("Orbenvaile", bo_->pid(), 5s); }
    Node waitFor(const Node& app, Role role, const std::string& name, std::chrono::milliseconds t = 15s) const {
        return session_->waitFor(app, role, name, t);
    }
    // A node whose name starts with `prefix`, once one shows.
    Node waitForPrefix(bool ofAnn, const std::string& prefix, std::chrono::milliseconds t = 15s) const {
        Node found;
        waitUntil(
            [&] {
                found = (ofAnn ? ann() : bo()).findIf([&](const Node& n) { return n.name().starts_with(prefix); });
                return bool(found);
            },
            t);
        return found;
    }
    Node waitForPrefix_(const std::function<Node()>& app, const std::string& prefix, std::chrono::milliseconds t) const {
        Node found;
        waitUntil(
            [&] {
                found = app().findIf([&](const Node& n) { return n.name().starts_with(prefix); });
                return bool(found);
            },
            t);
        return found;
    }
    bool goneFrom_(const std::function<Node()>& app, const std::string& name, std::chrono::milliseconds t) const {
        return waitUntil([&] { return !app().find(Role::any, name); }, t, 250ms);
    }
    bool goneFrom(bool ofAnn, Role role, const std::string& name, std::chrono::milliseconds t = 15s) const {
        return waitUntil([&] { return !(ofAnn ? ann() : bo()).find(role, name); }, t, 250ms);
    }

    // The showing "View & Control" item of the open menu under Ann's mode button, once there.
    Node viewAndControlItem() const {
        Node item;
        waitUntil(
            [&] {
                Node fresh = waitFor(ann(), Role::pushButton, "Mode: View Only", 1s);
                item = fresh ? fresh.findIf([](const Node& n) {
                    return n.role() == Role::menuItem && n.name().starts_with("View & Control") && n.showing();
                })
                             : Node();
                return bool(item);
            },
            10s);
        return item;
    }

    // Runs one row: `act` presses the control, waits for the effect and says what it saw.
    void row(const std::string& control, const std::string& expected, const std::function<bool(std::string&)>& act) {
        Row r{control, expected, "", false};
        r.passed = act(r.seen);
        std::printf("[row] %s: %s (%s)\n", r.passed ? "pass" : "FAIL", control.c_str(), r.seen.c_str());
        // What each copy showed when a row failed, for the reader of the details file.
        if (!r.passed) details_ << "== " << control << "\n-- Ann's copy\n" << ann().dump(0, 600) << "-- Bo's copy\n" << bo().dump(0, 600);
        std::fflush(stdout);
        rows_.push_back(r);
    }

    // A picture of a whole X server under the screenshot folder; its path.
    fs::path shoot(const std::string& display, const std::string& name) {
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        const auto file = fs::path(ORBENVAILE_SCREENSHOTS) / (name + ".png");
        run("DISPLAY=" + display + " /usr/bin/import -window root '" + file.string() + "'");
        return file;
    }
    // How many pixels two pictures differ in.
    static long differing(const fs::path& a, const fs::path& b) {
        const std::string n = run("/usr/bin/compare -metric AE '" + a.string() + "' '" + b.string() + "' null:");
        try {
            return std::stol(n);
        } catch (...) {
            return -1;
        }
    }
    // The share of a picture's pixels that are near black.
    static double darkShare(const fs::path& picture) {
        const std::string n =
            run("/usr/bin/convert '" + picture.string() + "' -colorspace Gray -threshold 8% -negate -format '%[fx:mean]' info:");
        try {
            return std::stod(n);
        } catch (...) {
            return -1;
        }
    }
    // Keys pressed at an X server (menus that pop up take them; the accessibility bus does not
    // reach into pop-ups).
    static void keys(const std::string& display, const std::string& names) {
        run("DISPLAY=" + display + " /usr/bin/xdotool key --delay 150 " + names);
    }
    // The peaks of a drawing in a mask: the separate runs along the row just below its highest
    // pixel.
    static int peaks(const QImage& drawn) {
        const auto set = [&](int x, int y) { return drawn.constScanLine(y)[x] != 0; };
        int top = -1;
        for (int y = 0; y < drawn.height() && top < 0; ++y)
            for (int x = 0; x < drawn.width() && top < 0; ++x)
                if (set(x, y)) top = y;
        if (top < 0) return 0;
        const int y = std::min(top + 6, drawn.height() - 1);
        int runs = 0, gap = 99;
        for (int x = 0; x < drawn.width(); ++x) {
            if (set(x, y)) {
                if (gap > 3) ++runs;
                gap = 0;
            } else {
                ++gap;
            }
        }
        return runs;
    }
    // Ann takes control of Bo's computer: she asks for his screen, he allows control (through
    // the accessibility bus), she picks "View & Control", and her moves reach his pointer.
    void annControlsBo(bool bannerChecked = true) {
        Node ask = waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 5s);
        ASSERT_TRUE(ask && ask.act()) << ann().dump();
        Node allow = waitFor(bo(), Role::pushButton, "Allow control", 20s);
        ASSERT_TRUE(allow) << bothStates();
        std::this_thread::sleep_for(kArmed);
        ASSERT_TRUE(allow.act());
        Node mode = waitFor(ann(), Role::pushButton, "Mode: View Only", 20s);
        ASSERT_TRUE(mode) << ann().dump() << bothStates();
        mode.act({"ShowMenu", "Press"});
        Node item = viewAndControlItem();
        ASSERT_TRUE(item && item.act()) << ann().dump();
        ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Mode: View & Control", 10s)) << ann().dump();
        // A place his pointer already stands at proves nothing: hers may stand on its spot in the
        // picture too, from an earlier visit, and a pointer that does not move sends nothing.
        const QPoint from = OwnMouse(boDisplay()).at();
        std::vector<QPoint> targets;
        for (const QPoint p : {QPoint{300, 300}, QPoint{500, 400}, QPoint{400, 200}})
            if ((p - from).manhattanLength() > 10 && targets.size() < 2) targets.push_back(p);
        ASSERT_TRUE(steerBo(targets[0]) || steerBo(targets[1]))
            << "Ann's moves never reached Bo's pointer" << bothStates();
        if (bannerChecked) {
            ASSERT_TRUE(boBanner("is controlling this computer")) << bo().dump();
        }
    }
    // The status line of Bo's card for a viewer ("Colleague · may control"), or "".
    std::string boViewerCard() {
        Node card = bo().findIf([](const Node& n) {
            const std::string& s = n.name();
            return s.find(" · ") != std::string::npos && (s.ends_with("controlling this computer") ||
                                                          s.ends_with("may control") || s.ends_with("watching only"));
        });
        return card ? card.name() : "";
    }
    // Moves Ann's pointer over her picture of Bo's screen until Bo's pointer stands within 2
    // pixels of `target` on his screen; whether it came there (`seen`: where it stood last).
    bool steerBo(QPoint target, QPoint* seen = nullptr) {
        Node frame = ann().findIf([](const Node& n) { return n.name().ends_with("'s screen"); });
        const auto box = frame ? frame.extents() : Node::Box{};
        OwnMouse bo(boDisplay());
        if (box.width <= 0) return false;
        const double sx = box.width / 1024.0, sy = box.height / 640.0;
        double ax = box.x + target.x() * sx, ay = box.y + target.y() * sy;
        for (int turn = 0; turn < 10; ++turn) {
            const QPoint before = bo.at();
            run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " + std::to_string(std::lround(ax)) + " " +
                std::to_string(std::lround(ay)));
            waitUntil([&] { return bo.at() != before; }, 2s, 50ms);
            std::this_thread::sleep_for(150ms);
            const QPoint at = bo.at();
            if (seen) *seen = at;
            const QPoint off = target - at;
            if (std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2) return true;
            // One of Ann's pixels may be more than one of his: step at least one.
            const auto step = [](int miss, double scale) {
                const double d = miss * scale;
                return miss == 0 ? 0.0 : (std::abs(d) < 1 ? (miss > 0 ? 1.0 : -1.0) : d);
            };
            ax += step(off.x(), sx);
            ay += step(off.y(), sy);
        }
        return false;
    }
    // Ann's main window away and her viewer window in front with the focus, as after a click on
    // its title: what her pointer does over it goes to Bo's computer.
    void annViewerToFront() {
        keys(xvfb_->display(), "Escape");
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool search --name \"'s screen$\" windowraise windowfocus");
        std::this_thread::sleep_for(300ms);
    }
    // Ann's click where her pointer stands, over her picture of Bo's screen.
    void annClicks() { run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool click 1"); }
    // Whether Bo's control banner says `text` within ten seconds.
    bool boBanner(const std::string& text, std::chrono::milliseconds t = 10s) {
        return waitUntil(
            [&] { return bool(bo().findIf([&](const Node& n) { return n.name().find(text) != std::string::npos; })); },
            t);
    }

    // Where the pointer of an X server is.
    static std::string pointer(const std::string& display) {
        return run("DISPLAY=" + display + " /usr/bin/xdotool getmouselocation | cut -d' ' -f1-2");
    }

    // Whether the last half second of Bo's speakers holds Ann's 440 Hz tone.
    bool boHearsTone(bool wanted, double& amplitude) {
        return waitUntil(
            [&] {
                const auto samples = boRoom_->heard();
                if (samples.size() < 24000) return false;
                amplitude = OrbenvaileMediaTesting::toneAmplitude(
                    std::span<const float>(samples.data() + samples.size() - 24000, 24000), 1, 0, 48000, 440);
                return wanted ? amplitude > 0.05 : amplitude < 0.02;
            },
            15s, 250ms);
    }

    // Writes the table beside the screenshots, prints it, and fails for each row that failed
    // while not awaiting a mend.
    void report(const std::string& name) {
        std::ostringstream table;
        table << "| control | expected effect | seen | result |\n|---|---|---|---|\n";
        for (const auto& r : rows_) {
            const bool awaited = kAwaitingMends.contains(r.control);
            table << "| " << r.control << " | " << r.expected << " | " << r.seen << " | "
                  << (r.passed ? (awaited ? "pass (still listed as awaiting a mend)" : "pass")
                               : (awaited ? "FAIL (awaiting a mend)" : "FAIL"))
                  << " |\n";
        }
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        std::ofstream(fs::path(ORBENVAILE_SCREENSHOTS) / (name + "-table.md")) << table.str();
        std::ofstream(fs::path(ORBENVAILE_SCREENSHOTS) / (name + "-details.txt")) << details_.str();
        std::printf("\n%s\n", table.str().c_str());
        for (const auto& r : rows_) {
            const bool awaited = kAwaitingMends.contains(r.control);
            if (!r.passed && !awaited) ADD_FAILURE() << r.control << ": expected " << r.expected << ", seen " << r.seen;
            if (r.passed && awaited)
                std::printf("NOTE: \"%s\" passed in this run though listed in kAwaitingMends: once its mend is in, "
                            "take it off the list\n",
                            r.control.c_str());
        }
    }

    // A third copy, on an X server of its own, of someone in Ann and Bo's team.
    struct ThirdCopy {
        std::unique_ptr<OrbenvaileMediaTesting::Xvfb> x;
        std::unique_ptr<AppRun> run;
        std::string item;
    };
    // Puts `who` in the team, before startBoth.
    void teamWith(const orbenvaile::standin::User& who, const std::string& token) {
        accounts_.add_provider_token("google.com", token, who);
        orbenvaile::client::directory::Team team;
        team.name = "Design";
        team.admins = {kAnn.uid};
        team.members = {kAnn.uid, kBo.uid, who.uid};
        for (const auto* user : {&kAnn, &kBo, &who})
            team.people[user->uid] = orbenvaile::client::directory::TeamPerson{*user->email, *user->display_name};
        accounts_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                                orbenvaile::client::directory::team_fields(team)));
    }
    // Starts `who`'s copy; false (and `why`) when it could not.
    bool launchThird(const orbenvaile::standin::User& who, const std::string& token, ThirdCopy& copy,
                     std::string& why) {
        copy.x = OrbenvaileMediaTesting::Xvfb::start(1024, 640, why);
        if (!copy.x) return false;
        copy.run = std::make_unique<AppRun>(folder_.path() / who.uid, backend_, bundle_);
        std::unique_ptr<SoundRoom> noRoom;
        return bool(launchCopy(*copy.run, copy.x->display(), token, who.uid, noRoom, copy.item, why));
    }
    Node appOf(const ThirdCopy& copy) const { return session_->application("Orbenvaile", copy.run->pid(), 5s); }
    // The third copy asks to see Bo's screen from his row of its main window.
    bool asksForBosScreen(const ThirdCopy& copy) {
        tray_->use(copy.item);
        std::string w;
        if (!tray_->click("Open Orbenvaile", w)) return false;
        Node ask;
        waitUntil(
            [&] {
                Node boRow = appOf(copy).find(Role::any, label(kBo));
                ask = boRow ? boRow.find(Role::pushButton, "Ask to see their screen (they must accept)") : Node();
                return bool(ask);
            },
            30s);
        return ask && ask.act();
    }
    // The showing text of Bo's window `title` that says a press did not count, or "".
    std::string boNotice(const std::string& title, std::chrono::milliseconds t) {
        std::string said;
        waitUntil(
            [&] {
                Node w = waitFor(bo(), Role::any, title, 500ms);
                Node notice = w ? w.findIf([](const Node& n) {
                    return n.showing() && n.name().find("did not count") != std::string::npos;
                })
                                : Node();
                said = notice ? notice.name() : "";
                return !said.empty();
            },
            t);
        return said;
    }

    std::vector<Row> rows_;
    std::ostringstream details_;
    std::unique_ptr<OverlayShapes> overlay_;  // what Bo's copy drew over his screen
    std::string why_;
    // The rows of a window that opened while Ann controlled Bo's computer: each way it opens and
    // she stays or leaves before (`herLeaving` false), or the popover she opened as she leaves after.
    void windowOpenedWhileControlledRows(bool herLeaving);
};

// The viewer's window and Bo's settings, with the main window's controls that lead to them.
TEST_F(ControlsEndToEnd, TheViewerAndTheSettingsActOnTheOtherSide) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    std::string& why = why_;

    // ---- the main window: asking for a screen, and the viewer's window -----------------------
    row("main window: Ask to see their screen (they must accept)", "Bo is asked: \"Screen Request\" with \"Allow control\"",
        [&](std::string& seen) {
            Node ask = waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 5s);
            if (!ask || !ask.act()) return (seen = "no such button to press", false);
            const bool asked = bool(waitFor(bo(), Role::pushButton, "Allow control", 20s));
            seen = asked ? "Bo's \"Screen Request\" window shows" : "nothing at Bo's";
            shoot(boDisplay(), "01-bo-screen-request");
            return asked;
        });
    row("Bo's request window: Allow control", "Ann's viewer window shows Bo's screen; Bo lists Ann as a viewer",
        [&](std::string& seen) {
            std::this_thread::sleep_for(kArmed);
            Node allow = waitFor(bo(), Role::pushButton, "Allow control", 2s);
            if (!allow || !allow.act()) return (seen = "no such button to press", false);
            const bool window = bool(waitFor(ann(), Role::pushButton, "Mode: View Only", 20s));
            const bool picture =
                window && goneFrom(true, Role::label, "Waiting for screen share from " + label(kBo), 20s);
            const bool listed = bool(waitForPrefix(false, "Stop ", 10s));
            seen = std::string(window ? "viewer window" : "no viewer window") + (picture ? ", picture shows" : ", no picture") +
                   (listed ? ", Bo lists a viewer" : ", Bo lists no viewer");
            shoot(xvfb_->display(), "02-ann-viewer");
            return window && picture && listed;
        });
    // Assistive technology's road: the menu's items are under its button in the tree, and one is
    // chosen by its action.
    row("viewer: Mode: View Only > View & Control", "the mode is control, chosen through the accessibility bus",
        [&](std::string& seen) {
            Node mode = waitFor(ann(), Role::pushButton, "Mode: View Only", 2s);
            if (!mode) return (seen = "no mode button", false);
            const auto before = shoot(xvfb_->display(), "02b-ann-before-mode-menu");
            mode.act({"ShowMenu", "Press"});
            long drawn = 0;
            waitUntil([&] { return (drawn = differing(before, shoot(xvfb_->display(), "02c-ann-mode-menu"))) > 500; },
                      10s, 250ms);
            Node item = viewAndControlItem();
            if (item) item.act();
            const bool set = bool(waitFor(ann(), Role::pushButton, "Mode: View & Control", 10s));
            seen = std::string(drawn > 500 ? "a menu showed" : "no menu showed in the 10 s waited") +
                   (item ? ", its item pressed through the bus" : ", no showing item \"View & Control\" under the button") +
                   (set ? ", mode set" : ", mode unchanged");
            if (!item) keys(xvfb_->display(), "Escape");
            return set;
        });
    row("viewer: a click on the picture", "Bo's pointer moves to the place clicked; Bo is told he is controlled", [&](std::string& seen) {
        Node mode = waitForPrefix(true, "Mode: ", 2s);
        Node frame = mode ? ann().findIf([](const Node& n) { return n.name().ends_with("'s screen"); }) : Node();
        const auto box = frame ? frame.extents() : Node::Box{};
        if (box.width <= 0) return (seen = "no viewer window", false);
        const std::string before = pointer(boDisplay());
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " + std::to_string(box.x + box.width / 3) + " " +
            std::to_string(box.y + box.height * 2 / 3) + " click 1");
        std::string after;
        const bool moved = waitUntil([&] { return (after = pointer(boDisplay())) != before; }, 10s);
        // The first input opens Ann's control session, and Bo's banner says so.
        const bool told = waitUntil(
            [&] {
                return bool(bo().findIf(
                    [](const Node& n) { return n.name().find("is controlling this computer") != std::string::npos; }));
            },
            10s);
        seen = "Bo's pointer " + before + " -> " + after + (told ? "; Bo is told" : "; Bo is not told");
        return moved && told;
    });
    row("viewer: Draw on their screen", "what Ann draws shows on Bo's screen", [&](std::string& seen) {
        overlay_ = std::make_unique<OverlayShapes>(boDisplay());
        Node draw = waitFor(ann(), Role::pushButton, "Draw on their screen", 2s);
        if (!draw || !draw.act()) return (seen = "no such button to press", false);
        if (!waitFor(ann(), Role::pushButton, "Stop drawing", 10s)) return (seen = "drawing did not start", false);
        const auto before = shoot(boDisplay(), "03-bo-before-drawing");
        Node frame = ann().findIf([](const Node& n) { return n.name().ends_with("'s screen"); });
        const auto box = frame.extents();
        // A six-point zig-zag across the picture.
        std::string line = "DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " +
                           std::to_string(box.x + box.width / 5) + " " + std::to_string(box.y + box.height / 3) + " mousedown 1";
        for (int i = 1; i < 6; ++i)
            line += " sleep 0.1 mousemove " + std::to_string(box.x + box.width / 5 + i * box.width / 9) + " " +
                    std::to_string(box.y + box.height / 3 + (i % 2) * box.height / 4);
        run(line + " mouseup 1");
        long changed = 0;
        const bool drawn = waitUntil(
            [&] { return (changed = differing(before, shoot(boDisplay(), "04-bo-drawing"))) > 200; }, 10s, 500ms);
        seen = std::to_string(changed) + " pixels of Bo's screen changed" +
               (drawn ? "" : " in the 10 s waited for more than 200 to change");
        if (Node stop = waitFor(ann(), Role::pushButton, "Stop drawing", 1s)) stop.act();
        return drawn;
    });
    // Judged on every shape Bo's copy gave its overlay for the stroke, once the finished line has
    // gone from his screen (it stays three seconds): pieces that came late count as much as early ones.
    row("viewer: a six-point zig-zag", "Bo's screen shows all six points: three peaks", [&](std::string& seen) {
        if (!overlay_ || !overlay_->why().empty()) return (seen = overlay_ ? overlay_->why() : "not drawn", false);
        OverlayShapes::Seen shapes;
        const bool gone = waitUntil([&] { return (shapes = overlay_->seen()).gone; }, 30s, 250ms);
        overlay_.reset();
        fs::create_directories(ORBENVAILE_SCREENSHOTS);
        shapes.drawn.save(
            QString::fromStdString((fs::path(ORBENVAILE_SCREENSHOTS) / "04c-bo-overlay-shapes.png").string()));
        const int found = peaks(shapes.drawn);
        seen = std::to_string(found) + " peak(s) in the " + std::to_string(shapes.shapes) +
               " overlay shape(s) Bo's X server was given" +
               (!shapes.shown ? "; no overlay showed in the 30 s waited for one to show and go"
                : gone        ? ""
                              : "; the overlay still showed after the 30 s waited for the line to go");
        return found == 3;
    });
    // Bo's drawing overlay is his own window, left out of his picture: while a line of Ann's shows
    // there, around and under it Ann sees his desktop (his root's colour here), not black.
    row("viewer: the picture while Ann's line shows at Bo's", "Ann sees Bo's desktop, not black", [&](std::string& seen) {
        Node frame = ann().findIf([](const Node& n) { return n.name().ends_with("'s screen"); });
        const auto box = frame ? frame.extents() : Node::Box{};
        if (box.width <= 0) return (seen = "no viewer window", false);
        Node draw = waitFor(ann(), Role::pushButton, "Draw on their screen", 2s);
        if (!draw || !draw.act()) return (seen = "no \"Draw on their screen\" to press", false);
        if (!waitFor(ann(), Role::pushButton, "Stop drawing", 10s)) return (seen = "drawing did not start", false);
        if (Display* d = XOpenDisplay(boDisplay().c_str())) {
            XSetWindowBackground(d, DefaultRootWindow(d), 0x2870a0);
            XClearWindow(d, DefaultRootWindow(d));
            XCloseDisplay(d);
        }
        // A line not yet ended stays on Bo's screen.
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " + std::to_string(box.x + box.width / 3) + " " +
            std::to_string(box.y + box.height / 2) + " mousedown 1 sleep 0.2 mousemove " +
            std::to_string(box.x + box.width / 2) + " " + std::to_string(box.y + box.height / 2 + 40));
        const std::string crop = std::to_string(box.width) + "x" + std::to_string(box.height) + "+" +
                                 std::to_string(box.x) + "+" + std::to_string(box.y);
        double desk = 0;
        waitUntil(
            [&] {
                const auto shot = shoot(xvfb_->display(), "04d-ann-sees-bo-desktop-under-the-line");
                const std::string n = run("/usr/bin/convert '" + shot.string() + "' -crop " + crop +
                                          " +repage -alpha off -fuzz 12% -fill black -opaque white -fill white -opaque '#2870a0' "
                                          "-fill black +opaque white -colorspace Gray -format '%[fx:mean]' info:");
                try {
                    desk = std::stod(n);
                } catch (...) {
                    desk = 0;
                }
                return desk > 0.2;
            },
            15s, 500ms);
        shoot(boDisplay(), "04e-bo-screen-with-the-line");
        run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mouseup 1");
        if (Node stop = waitFor(ann(), Role::pushButton, "Stop drawing", 2s)) stop.act();
        seen = std::to_string(int(desk * 100)) + "% of Ann's picture shows Bo's desktop colour";
        return desk > 0.2;
    });
    // The curtain is for one's own computers; on a teammate's the press is answered with why not.
    row("viewer: Raise the curtain", "Ann is told the curtain is only for her own computers; Bo's screen stays",
        [&](std::string& seen) {
            Node curtain = waitForPrefix(true, "Raise the curtain", 2s);
            if (!curtain) return (seen = "no curtain button", false);
            if (!curtain.enabled()) return (seen = "the curtain button takes no press (not in control)", false);
            curtain.act();
            const bool told = bool(waitFor(ann(), Role::label, "The curtain is only for your own computers.", 10s));
            const double dark = darkShare(shoot(boDisplay(), "05-bo-curtain"));
            seen = std::string(told ? "Ann is told why not" : "Ann is told nothing") + "; " +
                   std::to_string(int(dark * 100)) + "% of Bo's screen dark";
            if (Node ok = waitFor(ann(), Role::pushButton, "OK", 2s)) ok.act();
            return told && dark < 0.95;
        });
    row("Bo's main window: Stop (viewer)", "Ann's viewer window says the session has ended", [&](std::string& seen) {
        Node stop = waitForPrefix(false, "Stop ", 2s);
        if (!stop) return (seen = "no viewer card at Bo's", false);
        const std::string name = stop.name();
        stop.act();
        const bool said = bool(waitFor(ann(), Role::label, "The session has ended.", 15s));
        seen = "pressed \"" + name + "\"; " + (said ? "Ann's window says the session has ended" : "Ann's window says nothing");
        return said;
    });

    // Closed as a person closes any window: the session ends at Bo's too, and asking again asks him.
    row("viewer: closed with the window's close button, then Ask to see their screen again",
        "Bo no longer lists Ann as a viewer; asking again shows Bo a new request", [&](std::string& seen) {
            closeAsTheWindowManagerDoes(xvfb_->display(), "'s screen");  // the ended session's window
            goneFrom(true, Role::label, "The session has ended.", 5s);
            openPopover(true);
            Node ask = waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 10s);
            if (!ask || !ask.act()) return (seen = "no \"Ask to see their screen\" to press", false);
            Node allow = waitFor(bo(), Role::pushButton, "Allow control", 20s);
            if (!allow) return (seen = "Bo was not asked the first time", false);
            std::this_thread::sleep_for(kArmed);
            allow.act();
            if (!waitForPrefix(false, "Stop ", 20s)) return (seen = "Bo lists no viewer after his Allow control", false);
            // Bo may list Ann before her window shows the session; a person closes the window they see.
            if (!waitForPrefix(true, "Mode: ", 20s)) return (seen = "Ann's window did not show the session", false);
            int closed = 0;
            waitUntil([&] { return (closed = closeAsTheWindowManagerDoes(xvfb_->display(), "'s screen")) > 0; }, 10s,
                      250ms);
            const bool ended = waitUntil([&] { return !waitForPrefix(false, "Stop ", 100ms); }, 15s, 250ms);
            openPopover(true);
            Node again = waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 10s);
            const bool pressed = again && again.act();
            Node asked = pressed ? waitFor(bo(), Role::pushButton, "Allow control", 20s) : Node();
            shoot(boDisplay(), "10b-bo-asked-again");
            seen = std::to_string(closed) + " window(s) closed; " +
                   (ended ? "Bo's viewer card went" : "Bo still lists Ann as a viewer") +
                   (!pressed ? "; no \"Ask to see their screen\" to press again"
                    : asked  ? "; asked again, Bo sees a new request"
                             : "; asked again, nothing at Bo's");
            if (Node decline = waitFor(bo(), Role::pushButton, "Decline", 2s)) decline.act();
            return closed == 1 && ended && asked;
        });

    // ---- Bo's settings window, seen from Ann's copy ----------------------------------------
    row("Bo's settings: Hide this computer from others", "Ann can no longer ask for Bo's screen", [&](std::string& seen) {
        Node hide = waitFor(bo(), Role::checkBox, "Hide this computer from others", 5s);
        if (!hide) return (seen = "no such switch", false);
        hide.act();
        openPopover(true);
        const bool hidden = goneFrom(true, Role::pushButton, "Ask to see their screen (they must accept)", 30s);
        shoot(xvfb_->display(), "11-ann-bo-hidden");
        if (Node again = waitFor(bo(), Role::checkBox, "Hide this computer from others", 2s)) again.act();
        openPopover(true);
        const bool back = bool(waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 30s));
        seen = std::string(hidden ? "Bo's screen offer went" : "Bo's screen offer stays") +
               (back ? "; back once shown again" : "; not back once shown again");
        return hidden && back;
    });
    row("Bo's request window: Allow control, pressed by injected input",
        "not taken, and the window says so, so Bo can press again", [&](std::string& seen) {
            openPopover(true);
            Node ask = waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 10s);
            if (!ask || !ask.act()) return (seen = "no \"Ask to see their screen\" to press", false);
            Node allow = waitFor(bo(), Role::pushButton, "Allow control", 20s);
            std::this_thread::sleep_for(kArmed);
            Node window = waitFor(bo(), Role::any, "Screen Request", 2s);
            if (!allow || !window) return (seen = "no request window", false);
            // What the window shows before the press; a hidden label counts as not shown.
            std::set<std::string> before;
            window.findIf([&](const Node& n) {
                if (n.showing()) before.insert(n.name());
                return false;
            });
            const auto box = allow.extents();
            run("DISPLAY=" + boDisplay() + " /usr/bin/xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
                std::to_string(box.y + box.height / 2) + " click 1");
            if (waitFor(ann(), Role::pushButton, "Mode: View Only", 3s)) return (seen = "taken: the viewer opened", false);
            std::string said;
            waitUntil(
                [&] {
                    Node w = waitFor(bo(), Role::any, "Screen Request", 500ms);
                    Node fresh = w.findIf(
                        [&](const Node& n) { return n.showing() && !n.name().empty() && !before.contains(n.name()); });
                    said = fresh ? fresh.name() : "";
                    return !said.empty();
                },
                5s);
            shoot(boDisplay(), "01b-bo-injected-press");
            seen = said.empty() ? "not taken; the window says nothing" : "not taken; the window says \"" + said + "\"";
            if (Node decline = waitFor(bo(), Role::pushButton, "Decline", 2s)) decline.act();
            return !said.empty();
        });
    row("Ann's settings: Open Orbenvaile at login", "the autostart entry starts this copy by its full path",
        [&](std::string& seen) {
            if (!trayClick(true, "Settings…", why)) return (seen = why, false);
            Node open = waitFor(ann(), Role::checkBox, "Open Orbenvaile at login", 10s);
            if (!open) return (seen = "no such switch", false);
            if (!open.checked()) open.act();
            const auto entry = app_->home() / ".config/autostart/orbenvaile.desktop";
            std::string exec;
            waitUntil(
                [&] {
                    std::ifstream in(entry);
                    for (std::string l; std::getline(in, l);)
                        if (l.starts_with("Exec=")) exec = l.substr(5);
                    return !exec.empty();
                },
                10s);
            seen = "Exec=" + exec;
            // Switched off again, asked for anew: the window was drawn again as it changed.
            if (Node again = waitFor(ann(), Role::checkBox, "Open Orbenvaile at login", 5s); again && again.checked())
                again.act();
            return exec == (folder_.path() / "bin" / "orbenvaile").string();
        });
    row("Bo's settings: Sign out", "Ann's list shows Bo offline", [&](std::string& seen) {
        Node out = waitFor(bo(), Role::pushButton, "Sign out", 5s);
        if (!out || !out.act()) return (seen = "no such button to press", false);
        openPopover(true);
        const bool offline = goneFrom(true, Role::pushButton, "Ring", 30s);
        shoot(xvfb_->display(), "12-ann-bo-signed-out");
        seen = offline ? "Bo can no longer be rung" : "Bo still shows as reachable";
        return offline;
    });
    row("main window: Quit Orbenvaile", "Ann's copy ends", [&](std::string& seen) {
        Node quit = waitFor(ann(), Role::pushButton, "Quit Orbenvaile", 5s);
        if (!quit || !quit.act()) return (seen = "no such button to press", false);
        const bool ended = waitUntil([&] { return !app_->running(); }, 15s);
        seen = ended ? "the process ended" : "still running";
        return ended;
    });

    report("controls-viewer-settings");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// While Bo is rung, Ann keeps control of his computer: nothing is held back, and her click on
// "Decline" declines. A pointer she parked where "Accept" opens wins nothing: Bo's own click there
// without a move does not accept; once he has moved the pointer, his click does.
TEST_F(ControlsEndToEnd, WhileBoIsRungAnnKeepsControlHerDeclineDeclinesAndHerParkedPointerWinsNoAccept) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    OwnMouse boMouse(boDisplay());
    if (!boMouse.usable()) GTEST_SKIP() << "Bo's X server has no \"Xvfb mouse\" device";
    ASSERT_NO_FATAL_FAILURE(annControlsBo());

    // Ann rings Bo: his request window asks, and her input still lands.
    openPopover(true);
    Node ring = waitFor(ann(), Role::pushButton, "Ring", 20s);
    ASSERT_TRUE(ring && ring.act()) << ann().dump();
    Node accept = waitFor(bo(), Role::pushButton, "Accept", 20s);
    ASSERT_TRUE(accept) << "Bo's copy did not ring" << bothStates();
    annViewerToFront();
    const auto acceptBox = accept.extents();
    Node decline = waitFor(bo(), Role::pushButton, "Decline", 2s);
    ASSERT_TRUE(decline) << bo().dump();
    const auto declineBox = decline.extents();
    QPoint seen;
    EXPECT_TRUE(steerBo(centre(declineBox), &seen))
        << "Ann's moves do not reach Bo's pointer while he is rung; it stands at " << str(seen);
    shoot(boDisplay(), "30-bo-rung-while-controlled");
    EXPECT_FALSE(boBanner("their input waits", 1s)) << "the banner says Ann's input waits";

    // Her click on "Decline" declines, and her main window says so.
    std::this_thread::sleep_for(kArmed);
    annClicks();
    EXPECT_TRUE(goneFrom(false, Role::pushButton, "Accept", 10s)) << "Ann's click on \"Decline\" left the window";
    openPopover(true);
    const bool declined = waitUntil(
        [&] { return bool(ann().findIf([](const Node& n) { return n.name().ends_with("declined the call."); })); }, 15s);
    shoot(xvfb_->display(), "31-ann-told-bo-declined");
    EXPECT_TRUE(declined) << "Ann is not told Bo declined" << ann().dump();
    if (Node ok = waitFor(ann(), Role::pushButton, "OK", 2s)) ok.act();
    annViewerToFront();
    EXPECT_FALSE(waitFor(bo(), Role::pushButton, "End call", 2s)) << "a call started at Bo's";

    // Ann parks Bo's pointer where "Accept" opened (the window opens centred, in the same place),
    // then rings again.
    ASSERT_TRUE(steerBo(centre(acceptBox), &seen)) << "Bo's pointer stands at " << str(seen) << bothStates();
    openPopover(true);
    ring = waitFor(ann(), Role::pushButton, "Ring", 20s);
    ASSERT_TRUE(ring && ring.act()) << ann().dump();
    accept = waitFor(bo(), Role::pushButton, "Accept", 20s);
    ASSERT_TRUE(accept) << "Bo's copy did not ring again" << bothStates();
    keys(xvfb_->display(), "Escape");
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(inside(accept.extents(), boMouse.at()))
        << "Bo's pointer " << str(boMouse.at()) << " is not on \"Accept\"";
    shoot(boDisplay(), "32-bo-pointer-parked-on-accept");

    // Bo's own click without a move: not taken, and the window says why.
    boMouse.click();
    std::string said;
    waitUntil(
        [&] {
            Node w = waitFor(bo(), Role::any, "Incoming Call", 500ms);
            Node notice = w ? w.findIf([](const Node& n) {
                return n.showing() && n.name().find("did not count") != std::string::npos;
            })
                            : Node();
            said = notice ? notice.name() : "";
            return !said.empty();
        },
        5s);
    shoot(boDisplay(), "33-bo-click-without-a-move");
    EXPECT_FALSE(waitFor(bo(), Role::pushButton, "End call", 3s)) << "Bo's click without a move accepted the call";
    EXPECT_TRUE(waitFor(bo(), Role::pushButton, "Accept", 1s)) << "the window went";
    EXPECT_FALSE(said.empty()) << "the window does not say why the click did nothing";
    std::printf("Bo's click where Ann parked his pointer: the window says \"%s\"\n", said.c_str());

    // He moves the pointer a few pixels, still on "Accept", and clicks: the call connects.
    boMouse.moveTo(boMouse.at() + QPoint(3, 2));
    std::this_thread::sleep_for(200ms);
    boMouse.click();
    const bool connected = bool(waitFor(bo(), Role::pushButton, "End call", 20s));
    shoot(boDisplay(), "34-bo-accepted-after-a-move");
    EXPECT_TRUE(connected) << "Bo's click after a move did not accept" << bothStates();
    if (Node end = waitFor(bo(), Role::pushButton, "End call", 2s)) end.act();
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// Ann controls Bo's computer while Eve asks to see it and then watches. A request window while Ann
// controls: her click on "Allow control" does nothing, her click on "Decline" declines. Bo's main
// window offering "Give control" to Eve holds nothing back: Ann's moves and clicks reach his
// desktop the whole time. Ann moves his pointer onto "Give control": Bo's click there without a
// move gives Eve nothing; once he has moved the pointer a few pixels, his click gives her control.
TEST_F(ControlsEndToEnd, AnnControlsBoWhileEveWatchesAndOnlyBosOwnMovedClickGivesEveControl) {
    const orbenvaile::standin::User eve{"u-eve", "eve@example.com", "Eve Ng", true};
    teamWith(eve, "eve-google-id-token");
    ASSERT_NO_FATAL_FAILURE(startBoth());
    OwnMouse boMouse(boDisplay());
    if (!boMouse.usable()) GTEST_SKIP() << "Bo's X server has no \"Xvfb mouse\" device";
    std::string why;
    ThirdCopy eveCopy;
    if (!launchThird(eve, "eve-google-id-token", eveCopy, why)) {
        if (!eveCopy.x) GTEST_SKIP() << why;
        FAIL() << why;
    }
    const auto eveApp = [&] { return appOf(eveCopy); };
    const auto eveAsks = [&] { return asksForBosScreen(eveCopy); };
    ASSERT_NO_FATAL_FAILURE(annControlsBo());

    row("a screen request while Ann controls: her click on \"Allow control\"",
        "nothing: Eve sees nothing, the window stays and says why", [&](std::string& seen) {
            if (!eveAsks()) return (seen = "Eve found no \"Ask to see their screen\" on Bo's row", false);
            Node allow = waitFor(bo(), Role::pushButton, "Allow control", 20s);
            if (!allow) return (seen = "Bo was not asked", false);
            std::this_thread::sleep_for(kArmed);
            QPoint at;
            if (!steerBo(centre(allow.extents()), &at))
                return (seen = "Ann's moves did not bring Bo's pointer onto it (it stands at " + str(at) + ")", false);
            annClicks();
            const bool viewing = bool(waitFor(eveApp(), Role::pushButton, "Mode: View Only", 4s));
            Node window = waitFor(bo(), Role::any, "Screen Request", 2s);
            Node notice = window ? window.findIf([](const Node& n) {
                return n.showing() && n.name().find("did not count") != std::string::npos;
            })
                                 : Node();
            shoot(boDisplay(), "40-bo-ann-pressed-allow-control");
            seen = std::string(viewing ? "Eve's viewer opened" : "Eve sees nothing") +
                   (window ? "; the window stays" : "; the window went") +
                   (notice ? "; it says \"" + notice.name() + "\"" : "; it says nothing");
            return !viewing && window && notice;
        });
    row("a screen request while Ann controls: her click on \"Decline\"", "declined: the window goes, Eve sees nothing",
        [&](std::string& seen) {
            Node decline = waitFor(bo(), Role::pushButton, "Decline", 5s);
            if (!decline) return (seen = "no request window", false);
            QPoint at;
            if (!steerBo(centre(decline.extents()), &at))
                return (seen = "Ann's moves did not bring Bo's pointer onto it (it stands at " + str(at) + ")", false);
            annClicks();
            const bool gone = goneFrom(false, Role::pushButton, "Allow control", 10s);
            const bool viewing = bool(waitFor(eveApp(), Role::pushButton, "Mode: View Only", 2s));
            shoot(boDisplay(), "41-bo-ann-declined");
            seen = std::string(gone ? "the window went" : "the window stays") +
                   (viewing ? "; Eve views" : "; Eve sees nothing");
            return gone && !viewing;
        });

    // Eve asks again and Bo lets her watch; his main window offers to give her control.
    if (Node stale = waitFor(eveApp(), Role::pushButton, "OK", 2s)) stale.act();
    ASSERT_TRUE(eveAsks()) << eveApp().dump();
    Node allowView = waitFor(bo(), Role::pushButton, "Allow viewing", 20s);
    ASSERT_TRUE(allowView) << bothStates();
    std::this_thread::sleep_for(kArmed);
    ASSERT_TRUE(allowView.act());
    ASSERT_TRUE(waitFor(eveApp(), Role::pushButton, "Mode: View Only", 30s)) << eveApp().dump();
    openPopover(false);
    Node give = waitFor(bo(), Role::pushButton, "Give control", 20s);
    ASSERT_TRUE(give) << bo().dump();
    const auto giveBox = give.extents();

    row("Bo's main window offers \"Give control\": Ann's moves and clicks", "each reaches Bo's desktop",
        [&](std::string& seen) {
            // A window of the test's own in the corner of Bo's screen farthest from the button.
            const QRect area(giveBox.x < 512 ? 824 : 0, giveBox.y < 320 ? 480 : 0, 200, 160);
            ClickTarget target(boDisplay(), area);
            std::this_thread::sleep_for(300ms);
            int reached = 0;
            for (const QPoint spot : {QPoint(40, 40), QPoint(150, 110), QPoint(100, 60)}) {
                if (!steerBo(area.topLeft() + spot)) continue;
                ++reached;
                annClicks();
                waitUntil([&] { return target.clicks() >= reached; }, 5s, 100ms);
            }
            const bool offered = bool(waitFor(bo(), Role::pushButton, "Give control", 2s));
            const bool waits = boBanner("their input waits", 1s);
            shoot(boDisplay(), "42-bo-give-control-shown-ann-clicks-land");
            seen = std::to_string(reached) + " of 3 moves reached Bo's pointer, " + std::to_string(target.clicks()) +
                   " of Ann's clicks reached his desktop" +
                   (offered ? "; \"Give control\" still shows" : "; \"Give control\" went") +
                   (waits ? "; the banner says her input waits" : "");
            return reached == 3 && target.clicks() == 3 && offered && !waits;
        });
    row("Ann parks Bo's pointer on \"Give control\"; Bo clicks without a move", "Eve is given nothing",
        [&](std::string& seen) {
            Node button = waitFor(bo(), Role::pushButton, "Give control", 5s);
            if (!button) return (seen = "no \"Give control\" at Bo's", false);
            const auto box = button.extents();
            QPoint at;
            if (!steerBo(centre(box), &at) || !inside(box, boMouse.at()))
                return (seen = "Ann's moves did not bring Bo's pointer onto it (it stands at " + str(at) + ")", false);
            boMouse.click();
            const bool given = goneFrom(false, Role::pushButton, "Give control", 4s);
            shoot(boDisplay(), "43-bo-click-on-give-control-without-a-move");
            seen = given ? "Eve was given control" : "\"Give control\" still offered";
            return !given;
        });
    row("Bo moves his pointer a few pixels, then clicks \"Give control\"", "Eve is given control",
        [&](std::string& seen) {
            Node button = waitFor(bo(), Role::pushButton, "Give control", 2s);
            if (!button) return (seen = "no \"Give control\" at Bo's", false);
            boMouse.moveTo(boMouse.at() + QPoint(3, 2));
            std::this_thread::sleep_for(200ms);
            if (!inside(button.extents(), boMouse.at())) return (seen = "the pointer left the button", false);
            boMouse.click();
            const bool given = goneFrom(false, Role::pushButton, "Give control", 10s);
            int viewOnly = 0;
            bo().findIf([&](const Node& n) {
                if (n.role() == Role::pushButton && n.name() == "View only") ++viewOnly;
                return false;
            });
            shoot(boDisplay(), "44-bo-gave-eve-control");
            seen = std::string(given ? "\"Give control\" went" : "\"Give control\" still offered") + "; " +
                   std::to_string(viewOnly) + " \"View only\" button(s) at Bo's";
            return given && viewOnly == 2;
        });

    report("controls-consent-while-controlled");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// Ann controls Bo's computer while Cy asks to see it. Ann holds her button down on Bo's desktop (a
// drag) as the request window opens: it is let go, and Bo's first click reaches the window. Ann's
// Tab moves the focus in Bo's request window to "Allow control": Bo's own Space there, pressed
// without a look, lets Cy in to nothing, and the window says why. Once Bo's own Tab has moved the
// focus away and back, his Space grants.
TEST_F(ControlsEndToEnd, BosSpaceGrantsOnlyWhereHisOwnTabNotAnnsPutTheFocus) {
    const orbenvaile::standin::User cy{"u-cy", "cy@example.com", "Cy Park", true};
    teamWith(cy, "cy-google-id-token");
    ASSERT_NO_FATAL_FAILURE(startBoth());
    OwnKeyboard boKeys(boDisplay());
    OwnMouse boMouse(boDisplay());
    if (!boKeys.usable() || !boMouse.usable())
        GTEST_SKIP() << "Bo's X server has no \"Xvfb keyboard\" or \"Xvfb mouse\"";
    std::string why;
    ThirdCopy cyCopy;
    if (!launchThird(cy, "cy-google-id-token", cyCopy, why)) {
        if (!cyCopy.x) GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_NO_FATAL_FAILURE(annControlsBo());
    annViewerToFront();
    const auto allowFocused = [&] {
        Node allow = waitFor(bo(), Role::pushButton, "Allow control", 1s);
        return allow && allow.focused();
    };
    const auto cyViews = [&](std::chrono::milliseconds t) {
        return bool(waitForPrefix_([&] { return appOf(cyCopy); }, "Mode: ", t));
    };

    row("Ann holds her button down on Bo's settings (a drag) as Cy's request opens",
        "her button is let go; Bo's first click reaches the window (\"Always allow\" turns on)",
        [&](std::string& seen) {
            QPoint at;
            // Below where the request window opens.
            if (!steerBo({500, 600}, &at))
                return (seen = "Ann's moves did not reach Bo's pointer (at " + str(at) + ")", false);
            run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousedown 1");
            if (!waitUntil([&] { return boMouse.buttonDown(); }, 5s, 100ms))
                return (seen = "Ann's press did not reach Bo's desktop", false);
            if (!asksForBosScreen(cyCopy)) return (seen = "Cy found no \"Ask to see their screen\" on Bo's row", false);
            if (!waitFor(bo(), Role::pushButton, "Allow control", 20s)) return (seen = "Bo was not asked", false);
            const bool letGo = waitUntil([&] { return !boMouse.buttonDown(); }, 5s, 100ms);
            std::this_thread::sleep_for(kArmed);
            Node always = waitFor(bo(), Role::checkBox, "Always allow (you are still asked every time)", 2s);
            if (!always) return (seen = "no \"Always allow\" in the window", false);
            boMouse.moveTo(centre(always.extents()));
            boMouse.click();
            const bool reached = waitUntil(
                [&] {
                    Node box = waitFor(bo(), Role::checkBox, "Always allow (you are still asked every time)", 500ms);
                    return box && box.checked();
                },
                3s);
            shoot(boDisplay(), "49-bo-first-click-after-anns-drag");
            // Ann lets go of her own button; Bo declines, so that the next request starts afresh.
            run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mouseup 1");
            if (Node decline = waitFor(bo(), Role::pushButton, "Decline", 1s)) {
                boMouse.moveTo(centre(decline.extents()));
                boMouse.click();
            }
            const bool declined = goneFrom(false, Role::pushButton, "Allow control", 10s);
            if (Node stale = waitFor(appOf(cyCopy), Role::pushButton, "OK", 3s)) stale.act();
            seen = std::string(letGo ? "Ann's button was let go" : "Ann's button stayed down") +
                   (reached ? "; Bo's click turned \"Always allow\" on" : "; Bo's click did not reach the window") +
                   (declined ? "" : "; his Decline did not close the window");
            return letGo && reached && declined;
        });
    row("Cy asks again; Ann presses Tab", "the focus of Bo's request window moves to \"Allow control\"",
        [&](std::string& seen) {
            if (!asksForBosScreen(cyCopy)) return (seen = "Cy found no \"Ask to see their screen\" on Bo's row", false);
            if (!waitFor(bo(), Role::pushButton, "Allow control", 20s)) return (seen = "Bo was not asked", false);
            std::this_thread::sleep_for(kArmed);
            // Bo's own clicks above paused remote input for a few seconds: the Tabs Ann presses
            // meanwhile are dropped, and those after it move the focus round the window. She
            // presses until one lands on "Allow control" and stays there.
            int tabs = 0;
            const auto until = std::chrono::steady_clock::now() + 30s;
            bool focused = false;
            while (!focused && std::chrono::steady_clock::now() < until) {
                keys(xvfb_->display(), "Tab");
                ++tabs;
                focused = waitUntil(allowFocused, 1s, 100ms);
                if (focused) {
                    std::this_thread::sleep_for(1s);  // a Tab still on its way would move it on
                    focused = allowFocused();
                }
            }
            shoot(boDisplay(), "50-bo-ann-tabbed-to-allow-control");
            seen = focused ? std::to_string(tabs) + " of Ann's Tabs put the focus on \"Allow control\""
                           : "Ann's Tabs did not bring the focus there";
            return focused;
        });
    row("Bo's own Space where Ann's Tab put the focus", "nothing: Cy sees nothing, the window stays and says why",
        [&](std::string& seen) {
            boKeys.tap(OwnKeyboard::space);
            const std::string said = boNotice("Screen Request", 5s);
            const bool viewing = cyViews(3s);
            const bool stays = bool(waitFor(bo(), Role::pushButton, "Allow control", 1s));
            shoot(boDisplay(), "51-bo-space-where-ann-put-the-focus");
            seen = std::string(viewing ? "Cy's viewer opened" : "Cy sees nothing") +
                   (stays ? "; the window stays" : "; the window went") +
                   (said.empty() ? "; it says nothing" : "; it says \"" + said + "\"");
            return !viewing && stays && said == Orbenvaile::remoteFocusPressNotice;
        });
    row("Bo's own Shift+Tab away and Tab back, then his Space", "Cy is let in; the window goes",
        [&](std::string& seen) {
            boKeys.tap(OwnKeyboard::tab, OwnKeyboard::shiftL);
            const bool away = waitUntil([&] { return !allowFocused(); }, 3s, 100ms);
            boKeys.tap(OwnKeyboard::tab);
            const bool back = waitUntil(allowFocused, 3s, 100ms);
            shoot(boDisplay(), "52-bo-tabbed-away-and-back");
            if (!away || !back)
                return (seen = away ? "his Tab did not bring the focus back" : "his Shift+Tab did not move the focus",
                        false);
            boKeys.tap(OwnKeyboard::space);
            const bool gone = goneFrom(false, Role::pushButton, "Allow control", 10s);
            const bool viewing = cyViews(30s);
            shoot(boDisplay(), "53-bo-granted-cy");
            seen = std::string(gone ? "the window went" : "the window stays") +
                   (viewing ? "; Cy views" : "; Cy sees nothing");
            return gone && viewing;
        });

    report("controls-focus-put-by-a-controller");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// The call strip, an unanswered ring and the rest of the main window.
TEST_F(ControlsEndToEnd, TheCallStripAndTheMainWindowActOnTheOtherSide) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    // ---- a call and its strip ----------------------------------------------------------------
    openPopover(true);
    row("main window: Ring", "Bo is rung; after his Accept both call strips connect", [&](std::string& seen) {
        Node ring = waitFor(ann(), Role::pushButton, "Ring", 20s);
        if (!ring || !ring.act()) return (seen = "no such button to press", false);
        Node accept = waitFor(bo(), Role::pushButton, "Accept", 20s);
        if (!accept) return (seen = "Bo's copy did not ring", false);
        shoot(boDisplay(), "06-bo-incoming-call");
        std::this_thread::sleep_for(kArmed);
        accept.act();
        const auto connected = [&](bool ofAnn) {
            return waitUntil(
                [&] {
                    Node o = waitFor(ofAnn ? ann() : bo(), Role::pushButton, "Sharing options", 100ms);
                    return o && o.enabled();
                },
                20s);
        };
        const bool both = connected(true) && connected(false);
        seen = both ? "both strips connected" : "not connected";
        shoot(xvfb_->display(), "07-ann-call-strip");
        return both;
    });
    if (annRoom_) {
        boRoom_->listen();
        annRoom_->playIntoMicrophone(440);
    }
    row("call strip: Mute", "Bo no longer hears Ann's microphone", [&](std::string& seen) {
        double amplitude = 0;
        if (annRoom_ && !boHearsTone(true, amplitude))
            return (seen = "Bo did not hear Ann before the mute (440 Hz at " + std::to_string(amplitude) + ")", false);
        Node mute = waitFor(ann(), Role::pushButton, "Mute", 2s);
        if (!mute || !mute.act()) return (seen = "no such button to press", false);
        const bool now = bool(waitFor(ann(), Role::pushButton, "Unmute", 10s));
        if (!annRoom_) return (seen = now ? "button says Unmute (no sound server here)" : "stays Mute", now);
        const bool silent = boHearsTone(false, amplitude);
        seen = "440 Hz at Bo's speakers: " + std::to_string(amplitude);
        return now && silent;
    });
    row("call strip: Unmute", "Bo hears Ann again", [&](std::string& seen) {
        Node unmute = waitFor(ann(), Role::pushButton, "Unmute", 2s);
        if (!unmute || !unmute.act()) return (seen = "no such button to press", false);
        const bool now = bool(waitFor(ann(), Role::pushButton, "Mute", 10s));
        if (!annRoom_) return (seen = now ? "button says Mute (no sound server here)" : "stays Unmute", now);
        double amplitude = 0;
        const bool heard = boHearsTone(true, amplitude);
        seen = "440 Hz at Bo's speakers: " + std::to_string(amplitude);
        return now && heard;
    });
    row("call strip: Sharing options", "a menu of quality, frame rate and displays", [&](std::string& seen) {
        Node options = waitFor(ann(), Role::pushButton, "Sharing options", 2s);
        if (!options) return (seen = "no such button to press", false);
        const auto before = shoot(xvfb_->display(), "07b-ann-before-options");
        options.act();
        long drawn = 0;
        waitUntil([&] { return (drawn = differing(before, shoot(xvfb_->display(), "07c-ann-sharing-options"))) > 500; },
                  10s, 250ms);
        // The first entry, "Low (1280 px)".
        keys(xvfb_->display(), "Down Return");
        const auto stored = app_->home() / ".config/orbenvaile/defaults.json";
        const bool chosen = waitUntil(
            [&] {
                std::ifstream in(stored);
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.find("\"screenShareQuality\": \"low\"") != std::string::npos ||
                       text.find("\"screenShareQuality\":\"low\"") != std::string::npos;
            },
            5s);
        seen = std::string(drawn > 500 ? "a menu showed" : "no menu showed in the 10 s waited") +
               (chosen ? ", \"Low (1280 px)\" stored" : ", the choice was not stored");
        return drawn > 500 && chosen;
    });
    row("call strip: Share your screen with everyone", "Bo sees Ann's screen in a window", [&](std::string& seen) {
        Node share = waitFor(ann(), Role::pushButton, "Share your screen with everyone", 2s);
        if (!share || !share.act()) return (seen = "no such button to press", false);
        const bool sharing = bool(waitFor(ann(), Role::pushButton, "Stop sharing", 10s));
        Node window = waitForPrefix(false, "Mode: ", 20s);
        const bool picture = window && goneFrom(false, Role::label, "Waiting for screen share from " + label(kAnn), 20s);
        seen = std::string(sharing ? "Ann shares" : "Ann does not share") +
               (window ? (picture ? ", Bo's window shows her screen" : ", Bo's window waits for a picture")
                       : ", no window at Bo's");
        shoot(boDisplay(), "08-bo-call-screen");
        return sharing && picture;
    });
    row("call strip: Show the preview of what you are sharing", "a preview window of Ann's own screen", [&](std::string& seen) {
        Node preview = waitFor(ann(), Role::pushButton, "Show the preview of what you are sharing", 3s);
        if (!preview) return (seen = "no such button (not sharing)", false);
        preview.act();
        const bool shown = bool(waitFor(ann(), Role::pushButton, "Stop sharing", 5s));
        seen = shown ? "preview shows" : "no preview";
        if (Node stop = waitFor(ann(), Role::pushButton, "Stop sharing", 1s)) stop.act();
        return shown;
    });
    // Ended while Ann shares her screen: what Bo watched through the call ends with it.
    row("call strip: End call (while Ann shares her screen)",
        "Bo's strip goes and he no longer sees Ann's screen; each copy keeps one call", [&](std::string& seen) {
        if (!waitFor(ann(), Role::pushButton, "Stop sharing", 1s)) {
            Node share = waitFor(ann(), Role::pushButton, "Share your screen with everyone", 2s);
            if (!share || !share.act()) return (seen = "no \"Share your screen with everyone\" to press", false);
        }
        const auto watching = [&] {
            return bool(bo().findIf([](const Node& n) { return n.showing() && n.name().starts_with("Mode: "); })) &&
                   !bo().find(Role::label, "The session has ended.");
        };
        if (!waitUntil(watching, 20s)) return (seen = "Bo was not watching Ann's screen before the end", false);
        Node end = waitFor(ann(), Role::pushButton, "End call", 2s);
        if (!end || !end.act()) return (seen = "no such button to press", false);
        const bool gone = goneFrom(false, Role::pushButton, "End call", 15s);
        waitUntil([&] { return !history(app_->home()).empty() && !history(bo_->home()).empty(); }, 10s);
        const auto a = history(app_->home()), b = history(bo_->home());
        const bool unseen = waitUntil([&] { return !watching(); }, 15s, 250ms);
        shoot(boDisplay(), "08b-bo-after-end-call");
        seen = std::string(gone ? "Bo's strip gone" : "Bo's strip stays") +
               (unseen ? "; Bo no longer sees Ann's screen" : "; Bo still watches Ann's screen") + "; calls kept: Ann " +
               std::to_string(a.size()) + ", Bo " + std::to_string(b.size());
        return gone && unseen && a.size() == 1 && b.size() == 1;
    });

    // ---- an unanswered ring ------------------------------------------------------------------
    row("main window: Ring (no answer)", "after the ring ends Bo's \"Missed calls\" lists it once", [&](std::string& seen) {
        Node ring = waitFor(ann(), Role::pushButton, "Ring", 10s);
        if (!ring || !ring.act()) return (seen = "no such button to press", false);
        if (!waitFor(bo(), Role::pushButton, "Accept", 20s)) return (seen = "Bo's copy did not ring", false);
        if (!goneFrom(false, Role::pushButton, "Accept", 45s)) return (seen = "the ring did not end", false);
        // Bo's copy has kept the ring as missed.
        if (!waitUntil(
                [&] {
                    const auto calls = history(bo_->home());
                    return !calls.empty() && calls.front().endReason == "missed";
                },
                10s))
            return (seen = "Bo's copy kept no missed call in the 10 s waited; its calls:\n" + lines(history(bo_->home())),
                    false);
        openPopover(false);
        Node missed = waitFor(bo(), Role::pushButton, "Missed calls", 5s);
        if (!missed || !missed.act()) return (seen = "no \"Missed calls\" button", false);
        Node sheet = waitFor(bo(), Role::pushButton, "Clear all", 5s);
        // Each row says when the call was, "… ago".
        int listed = 0;
        std::string times;
        bo().findIf([&](const Node& n) {
            if (n.role() == Role::label && n.name().ends_with(" ago")) {
                ++listed;
                times += " \"" + n.name() + "\"";
            }
            return false;
        });
        shoot(boDisplay(), "09-bo-missed-calls");
        seen = std::to_string(listed) + " row(s):" + times;
        return sheet && listed == 1;
    });
    row("main window: Missed calls > Clear all", "the list is empty", [&](std::string& seen) {
        Node clear = waitFor(bo(), Role::pushButton, "Clear all", 2s);
        if (!clear || !clear.act()) return (seen = "no such button to press", false);
        // Opened again once the sheet has gone (the button is drawn anew as the list changes).
        bool empty = false;
        for (int i = 0; i < 3 && !empty; ++i) {
            goneFrom(false, Role::pushButton, "Clear all", 5s);
            if (Node missed = waitFor(bo(), Role::pushButton, "Missed calls", 5s)) missed.act();
            empty = bool(waitFor(bo(), Role::label, "No missed calls", 3s));
        }
        seen = empty ? "\"No missed calls\"" : "entries stay";
        if (Node close = waitFor(bo(), Role::pushButton, "Close", 2s)) close.act();
        return empty;
    });

    // ---- the rest of the main window -------------------------------------------------------
    openPopover(true);
    row("main window: Search people", "only matching people stay in the list", [&](std::string& seen) {
        // The field is asked for again each time: the list under it is drawn anew as it changes.
        const auto type = [&](const std::string& text) {
            Node search = waitFor(ann(), Role::text, "Search people", 5s);
            return search && search.setText(text);
        };
        if (!type("zz")) return (seen = "no search field", false);
        const bool none = goneFrom(true, Role::label, label(kBo), 5s);
        type("bo");
        const bool back = bool(waitFor(ann(), Role::label, label(kBo), 5s));
        type("");
        seen = std::string(none ? "\"zz\" hides Bo" : "\"zz\" keeps Bo") + (back ? ", \"bo\" shows him" : ", \"bo\" does not");
        return none && back;
    });
    row("main window: Invite guest", "a guest code to hand out", [&](std::string& seen) {
        Node invite = waitFor(ann(), Role::pushButton, "Invite guest", 5s);
        if (!invite) return (seen = "no such button to press", false);
        const auto before = shoot(xvfb_->display(), "10a-ann-before-guest");
        invite.act();
        // A pop-up, out of the accessibility tree's reach: seen on the screen.
        long drawn = 0;
        waitUntil([&] { return (drawn = differing(before, shoot(xvfb_->display(), "10-ann-guest"))) > 2000; }, 10s, 500ms);
        seen = std::to_string(drawn) + " pixels drawn for the guest pop-up";
        keys(xvfb_->display(), "Escape");
        return drawn > 2000;
    });

    report("controls-call-main");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// A clipboard text of `size` bytes: lines of numbered words, so a cut or a shift shows.
std::string longText(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the shared clipboard\n";
    text.resize(size);
    return text;
}

// What the X clipboard of `display` holds (the helper's own notices left out).
std::string clipboardOf(const std::string& display) {
    std::string out;
    const std::string line =
        "DISPLAY=" + display + " QT_QPA_PLATFORM=xcb " + ORBENVAILE_E2E_CLIPBOARD + " read 2>/dev/null";
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Ann's other computer, a third copy signed in to her own account on an X server of its own:
// opened from her main window with its own-devices password, its clipboard shared both ways.
TEST_F(ControlsEndToEnd, AnOwnComputerOpensWithItsPasswordAndSharesTheClipboard) {
    ASSERT_TRUE(launch()) << state();
    std::string why;
    ASSERT_TRUE(signIn(ann(), why)) << why;
    annItem_ = tray_->waitForItem(1s);
    auto otherX = OrbenvaileMediaTesting::Xvfb::start(1024, 640, why);
    if (!otherX) GTEST_SKIP() << why;
    AppRun other(folder_.path() / "studio", backend_, bundle_);
    std::string otherItem;
    std::unique_ptr<SoundRoom> noRoom;
    ASSERT_TRUE(launchCopy(other, otherX->display(), "google-id-token", kAnn.uid, noRoom, otherItem, why)) << why;
    const auto otherApp = [&] { return session_->application("Orbenvaile", other.pid(), 5s); };
    const std::string password = "correct horse 7";

    row("other computer's settings: Own-devices password: Set…", "the password is kept there", [&](std::string& seen) {
        tray_->use(otherItem);
        if (!tray_->click("Settings…", why)) return (seen = why, false);
        Node set = waitFor(otherApp(), Role::pushButton, "Own-devices password: Set…", 10s);
        if (!set) return (seen = "no such button to press", false);
        const auto before = shoot(otherX->display(), "20a-other-before-password-editor");
        if (!set.act()) return (seen = "no such button to press", false);
        // The editor is a sheet the accessibility bus does not reach: seen on the screen, typed
        // into with the keys, its first field taking them as it opens, "Save" the default button.
        if (!waitUntil([&] { return differing(before, shoot(otherX->display(), "20-other-password-editor")) > 2000; },
                       10s, 250ms))
            return (seen = "no password editor drawn in the 10 s waited", false);
        // ("type" takes the rest of its command line as the text.)
        run("DISPLAY=" + otherX->display() + " /usr/bin/xdotool type --delay 30 '" + password + "'");
        keys(otherX->display(), "Tab");
        run("DISPLAY=" + otherX->display() + " /usr/bin/xdotool type --delay 30 '" + password + "'");
        shoot(otherX->display(), "20b-other-password-typed");
        keys(otherX->display(), "Return");
        const bool kept = bool(waitForPrefix_(otherApp, "Own-devices password: Change", 10s)) ||
                          goneFrom_(otherApp, "Own-devices password: Set…", 5s);
        seen = kept ? "kept" : "not kept";
        shoot(otherX->display(), "20-other-password-set");
        return kept;
    });
    // A node of Ann's copy that shows on her screen and whose name starts with `prefix`: a window
    // or sheet that was hidden stays in the accessibility tree, so being there says nothing.
    const auto annShows = [&](const std::string& prefix) {
        return bool(ann().findIf([&](const Node& n) { return n.name().starts_with(prefix) && n.showing(); }));
    };
    // From the main window: "Control" on the other computer's row, then its password typed into
    // the sheet and "Connect" pressed. A session that ended and still shows why is stopped first.
    const auto connectOwn = [&](const std::string& picture, std::string& seen) {
        openPopover(true);
        Node control = waitFor(ann(), Role::pushButton, "Control", 5s);
        if (!control) {
            if (Node stop = waitFor(ann(), Role::pushButton, "Stop viewing", 2s)) stop.act();
            control = waitFor(ann(), Role::pushButton, "Control", 30s);
        }
        if (!control || !control.act()) return (seen = "no \"Control\" on an own computer's row", false);
        const bool asked = waitUntil([&] { return annShows("Password for "); }, 20s);
        shoot(xvfb_->display(), picture);
        if (!asked) {
            seen = "no password sheet";
            if (Node failure = ann().findIf([](const Node& n) { return n.name().find("refused") != std::string::npos; }))
                seen += ": \"" + failure.name() + "\"";
            return false;
        }
        Node field = waitFor(ann(), Role::any, "Password", 5s);  // a password text, not a plain one
        if (!field || !field.setText(password)) return (seen = "no password field", false);
        Node connect = waitFor(ann(), Role::pushButton, "Connect", 5s);
        if (!connect || !connect.act()) return (seen = "no \"Connect\" to press", false);
        if (!waitUntil([&] { return !annShows("Password for "); }, 10s)) return (seen = "the sheet stays", false);
        seen = "the password sheet showed and went";
        return true;
    };
    // Without unattended access an own computer asks the person there, as it does for anyone.
    row("main window: My computers: Control, password, Connect (Unattended access off there)",
        "Ann's window says the other computer must allow it; it asks; its Decline ends Ann's session, saying so",
        [&](std::string& seen) {
            if (!connectOwn("21-ann-own-password", seen)) return false;
            const bool told = waitUntil([&] { return annShows("Waiting for vm to allow it"); }, 20s);
            Node decline = waitFor(otherApp(), Role::pushButton, "Decline", 20s);
            shoot(xvfb_->display(), "21b-ann-own-waits-for-allow");
            shoot(otherX->display(), "21c-other-asks");
            seen += told ? "; Ann is told \"Waiting for vm to allow it…\"" : "; Ann is not told why she waits";
            if (!decline) return (seen += "; nobody is asked there", false);
            std::this_thread::sleep_for(kArmed);
            decline.act();
            const bool ended = waitUntil([&] { return annShows("The session has ended."); }, 15s);
            seen += ended ? "; declined there, Ann's window says the session has ended" : "; declined there, Ann is not told";
            return told && ended;
        });
    // Once that session has ended, Ann's popover no longer shows her other computer as viewed:
    // no card waits for it, its row does not say it shows its screen, and it offers "Control" again.
    row("Ann's popover, once the declined session has ended", "her other computer's cards follow the end",
        [&](std::string& seen) {
            if (!annShows("The session has ended.")) return (seen = "Ann's session had not ended", false);
            shoot(xvfb_->display(), "21e-ann-window-after-the-end");
            openPopover(true);
            const auto stale = [&] { return annShows("Connecting...") || annShows("Showing you its screen"); };
            const bool control = bool(waitFor(ann(), Role::pushButton, "Control", 10s));
            const bool followed = control && waitUntil([&] { return !stale(); }, 5s);
            shoot(xvfb_->display(), "21f-ann-popover-after-the-end");
            seen = "Ann's window says the session has ended";
            seen += followed ? "; her popover offers \"Control\" for it again"
                             : std::string("; her popover still says") +
                                   (annShows("Connecting...") ? " \"Connecting...\"" : "") +
                                   (annShows("Showing you its screen") ? " \"Showing you its screen\"" : "") +
                                   (control ? "" : ", no \"Control\"");
            return followed;
        });
    row("other computer's settings: Unattended access", "switched on, and kept in its settings file",
        [&](std::string& seen) {
            tray_->use(otherItem);
            if (!tray_->click("Settings…", why)) return (seen = why, false);
            Node box = waitFor(otherApp(), Role::checkBox, "Unattended access", 10s);
            if (!box) return (seen = "no such switch", false);
            const bool was = box.checked();
            const bool acted = box.act();
            // Asked for again: the window is drawn anew as the setting changes.
            const bool on = waitUntil(
                [&] {
                    Node again = waitFor(otherApp(), Role::checkBox, "Unattended access", 1s);
                    return again && again.checked();
                },
                10s);
            const auto stored = other.home() / ".config/orbenvaile/defaults.json";
            const bool kept = waitUntil(
                [&] {
                    std::ifstream in(stored);
                    const std::string text((std::istreambuf_iterator<char>(in)), {});
                    return text.find("\"unattendedAccess\": true") != std::string::npos ||
                           text.find("\"unattendedAccess\":true") != std::string::npos;
                },
                5s);
            shoot(otherX->display(), "20c-other-unattended");
            seen = std::string(was ? "on before" : "off before") + (acted ? ", pressed" : ", the press was not taken") +
                   (on ? ", shows on" : ", shows off") + (kept ? ", stored" : ", not stored");
            return !was && on && kept;
        });
    row("viewer: password sheet: Connect", "Ann's viewer shows her other computer's screen, and she controls it",
        [&](std::string& seen) {
            if (!connectOwn("21d-ann-own-password-again", seen)) return false;
            // Control is granted once the picture streams; the first picture is drawn a moment
            // later (the other computer shows its settings window, Ann's screen is black else).
            const bool control = waitUntil([&] { return annShows("You control vm"); }, 20s);
            double dark = 1;
            const bool drawn = waitUntil(
                [&] { return (dark = darkShare(shoot(xvfb_->display(), "22-ann-own-viewer"))) < 0.93; }, 15s, 500ms);
            const bool waiting = annShows("Waiting for screen share from");
            seen += std::string(control ? "; \"You control vm\"" : "; no control") +
                    (drawn && !waiting ? "; the other computer's screen shows" : "; no picture") + " (" +
                    std::to_string(int(dark * 100)) + "% of Ann's screen dark)";
            return control && drawn && !waiting;
        });
    const auto shared = [&](const std::string& from, const std::string& to, std::size_t size, std::string& seen) {
        const auto file = folder_.path() / ("clip-" + std::to_string(size));
        const std::string text = longText(size);
        std::ofstream(file) << text;
        const pid_t owner = testing::shell::spawn({ORBENVAILE_E2E_CLIPBOARD, "own", file.string()},
                                                  {"DISPLAY=" + from, "QT_QPA_PLATFORM=xcb"}, true);
        std::string got;
        const bool arrived = waitUntil([&] { return (got = clipboardOf(to)) == text; }, 20s, 500ms);
        ::kill(owner, SIGTERM);
        ::waitpid(owner, nullptr, 0);
        seen = arrived ? std::to_string(size) + " bytes arrived intact" : std::to_string(got.size()) + " bytes there";
        return arrived;
    };
    // The largest text a clipboard message carries (256 KiB); larger ones are not shared.
    row("clipboard: a 256 KiB text copied at Ann's computer", "the same text on her other computer's clipboard",
        [&](std::string& seen) { return shared(xvfb_->display(), otherX->display(), 256 * 1024, seen); });
    row("clipboard: a text copied at her other computer", "the same text on Ann's clipboard",
        [&](std::string& seen) { return shared(otherX->display(), xvfb_->display(), 1000, seen); });

    // The other computer's program ends unexpectedly and is started again (as its watchdog does),
    // listening on a new port: Ann's viewer follows the directory to it rather than retrying the
    // old port for ever.
    row("other computer: its program ends unexpectedly and starts again",
        "Ann's viewer reaches it at its new port and controls it again; one viewing card for it: \"My computer\" "
        "over that card and over her own list, never \"My computers\"",
        [&](std::string& seen) {
            if (!annShows("You control vm")) return (seen = "Ann did not control the other computer before", false);
            other.stop(SIGKILL);
            auto env = session_->env();
            for (auto& v : env)
                if (v.starts_with("DISPLAY=")) v = "DISPLAY=" + otherX->display();
            if (!other.start(env)) return (seen = "the other computer's program did not start again", false);
            const bool reconnecting = waitUntil([&] { return annShows("Reconnecting"); }, 20s, 250ms);
            // The restarted copy's own log says a viewer of its own account is ready.
            const auto controlled = [&] {
                std::ifstream in(other.home() / ".local/state/orbenvaile/logs/orbenvaile.log");
                const std::string log((std::istreambuf_iterator<char>(in)), {});
                return log.find(" ready: own device") != std::string::npos;
            };
            // The restarted copy asks for its password again: typed as at the first connection.
            bool askedAgain = false;
            const bool back = waitUntil(
                [&] {
                    if (!askedAgain && annShows("Password for ")) {
                        Node field = waitFor(ann(), Role::any, "Password", 2s);
                        Node connect = waitFor(ann(), Role::pushButton, "Connect", 2s);
                        askedAgain = field && field.setText(password) && connect && connect.act();
                    }
                    return controlled();
                },
                60s, 500ms);
            // And Ann controls it: a click on her picture moves its pointer.
            std::string before, after;
            bool moved = false;
            if (back) {
                Node frame = ann().findIf([](const Node& n) { return n.name().ends_with("'s screen"); });
                const auto box = frame ? frame.extents() : Node::Box{};
                before = pointer(otherX->display());
                // Clicked again until it lands, as a person would while the session comes back.
                moved = box.width > 0 && waitUntil(
                                             [&] {
                                                 run("DISPLAY=" + xvfb_->display() + " /usr/bin/xdotool mousemove " +
                                                     std::to_string(box.x + box.width / 3) + " " +
                                                     std::to_string(box.y + box.height * 2 / 3) + " click 1");
                                                 return waitUntil(
                                                     [&] { return (after = pointer(otherX->display())) != before; },
                                                     2s);
                                             },
                                             20s);
            }
            std::string said;
            if (Node n = ann().findIf([](const Node& n) {
                    return n.showing() && (n.name().starts_with("Reconnecting") || n.name().ends_with(" is gone"));
                }))
                said = n.name();
            shoot(xvfb_->display(), "23-ann-own-after-restart");
            openPopover(true);
            // One session with it: the viewing cards' heading and the own list's each say "My computer".
            int headings = 0, plural = 0;
            waitUntil(
                [&] {
                    headings = plural = 0;
                    ann().findIf([&](const Node& n) {
                        if (n.showing() && n.name() == "My computer") ++headings;
                        if (n.showing() && n.name() == "My computers") ++plural;
                        return false;
                    });
                    return headings + plural >= 2;
                },
                5s);
            shoot(xvfb_->display(), "23b-ann-popover-after-restart");
            seen = std::string(reconnecting ? "Ann's viewer said it reconnects" : "Ann's viewer did not say it reconnects") +
                   (askedAgain ? "; its password asked again and typed" : "") +
                   (back ? "; the restarted copy took Ann's session" : "; not reached again in the 60 s waited") +
                   (moved ? "; a click moved its pointer " + before + " -> " + after : back ? "; a click moved nothing" : "") +
                   (said.empty() ? "" : "; Ann's window says \"" + said + "\"") + "; " + std::to_string(headings) +
                   " \"My computer\" and " + std::to_string(plural) + " \"My computers\" heading(s)";
            if (!back) {
                // What each copy logged, for the reader of the details file.
                for (const auto* run : {app_.get(), &other}) {
                    std::error_code ec;
                    for (const auto& e : fs::directory_iterator(run->home() / ".local/state/orbenvaile/logs", ec)) {
                        std::ifstream in(e.path());
                        details_ << "--- log " << e.path() << "\n" << in.rdbuf() << "\n";
                    }
                }
            }
            return back && moved && said.empty() && headings == 2 && plural == 0;
        });

    report("own-computer");
    if (HasFailure()) std::printf("%s\n%s\n", state().c_str(), other.output().c_str());
}

// While Ann controls Bo's computer, a window that opens other than by Bo's own press may be her
// doing, and so is the focus its opening puts on a grant button. With a fresh invitation to the
// team waiting, "Join" has the focus as Bo's popover opens: from a later copy of the program (Ann
// typing its name in a terminal on his desktop would start one), or from the tray icon's click that
// the desktop's panel sends over D-Bus (StatusNotifierItem's Activate). Bo's own Space there does
// not join while Ann is connected, and the popover says why; his own Tab away and back, then his
// Space, joins. With nobody connected, his own launch keeps the focus his.
void ControlsEndToEnd::windowOpenedWhileControlledRows(bool herLeaving) {
    ASSERT_TRUE(launch()) << state();
    ASSERT_TRUE(signIn(ann(), why_)) << why_;
    ASSERT_TRUE(launchBo(why_)) << why_;
    openPopover(true);
    ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Ring", 40s)) << ann().dump() << bothStates();
    OwnKeyboard boKeys(boDisplay());
    if (!boKeys.usable()) GTEST_SKIP() << "Bo's X server has no \"Xvfb keyboard\"";
    constexpr unsigned escape = 9;  // Xvfb's default keymap

    const auto boInTeam = [&] {
        const auto doc = accounts_.document("groups/t1");
        return doc && doc->dump().find("\"" + kBo.uid + "\"") != std::string::npos;
    };
    const auto joinFocused = [&] {
        Node join = waitFor(bo(), Role::pushButton, "Join", 500ms);
        return join && join.showing() && join.focused();
    };
    // Bo is out of the team Design with a fresh invitation to it waiting, and his popover, shown
    // until it lists the invitation, is put away with his own Escape once his own Tab has put the
    // focus on "Join": as it opens again, the focus goes back there, and whose it is then is the
    // opening's doing alone.
    const auto invitedAgain = [&](std::string& seen) {
        orbenvaile::client::directory::Team team;
        team.name = "Design";
        team.admins = {kAnn.uid};
        team.members = {kAnn.uid};
        team.people[kAnn.uid] = orbenvaile::client::directory::TeamPerson{*kAnn.email, *kAnn.display_name};
        accounts_.put_document("groups/t1", orbenvaile::client::firestore::encode_fields(
                                                orbenvaile::client::directory::team_fields(team)));
        namespace fsv = orbenvaile::client;
        const auto text = [](std::string t) { return fsv::FirestoreValue{fsv::FirestoreValue::String{std::move(t)}}; };
        fsv::Fields invite;
        invite.emplace("group", text("t1"));
        invite.emplace("groupName", text("Design"));
        invite.emplace("invitedBy", text(kAnn.uid));
        invite.emplace("invitedByEmail", text(*kAnn.email));
        accounts_.put_document("invites/" + *kBo.email + "/groups/t1", fsv::firestore::encode_fields(invite));
        std::string w;
        if (!trayClick(false, "Open Orbenvaile", w)) return (seen = w, false);
        if (!waitFor(bo(), Role::pushButton, "Join", 30s)) return (seen = "Bo's popover never offered \"Join\"", false);
        for (int tabs = 0; tabs < 10 && !waitUntil(joinFocused, 1s, 100ms); ++tabs) boKeys.tap(OwnKeyboard::tab);
        if (!joinFocused()) return (seen = "Bo's Tabs did not bring the focus to \"Join\"", false);
        boKeys.tap(escape);
        const auto putAway = [&] {
            Node join = waitFor(bo(), Role::pushButton, "Join", 500ms);
            return !join || !join.showing();
        };
        if (!waitUntil(putAway, 10s)) return (seen = "Bo's Escape did not put his popover away", false);
        return true;
    };
    const auto notice = [&] {
        Node n = bo().findIf(
            [](const Node& n) { return n.showing() && n.name().find("did not count") != std::string::npos; });
        return n ? n.name() : std::string();
    };
    // A later copy, started as Bo's desktop would start it: it hands over and quits.
    const auto laterCopy = [&](std::string& seen) {
        std::string line = "env";
        for (auto v : session_->env()) {
            if (v.starts_with("DISPLAY=")) v = "DISPLAY=" + boDisplay();
            line += " '" + v + "'";
        }
        const fs::path home = bo_->home();
        for (const auto& [name, sub] :
             std::vector<std::pair<std::string, std::string>>{{"HOME", ""},
                                                              {"XDG_CONFIG_HOME", ".config"},
                                                              {"XDG_DATA_HOME", ".local/share"},
                                                              {"XDG_STATE_HOME", ".local/state"},
                                                              {"XDG_CACHE_HOME", ".cache"},
                                                              {"XDG_RUNTIME_DIR", "runtime"}})
            line += " '" + name + "=" + (sub.empty() ? home : home / sub).string() + "'";
        // Its own exit status too: the leak check at its quit fails the row.
        line += " QT_QPA_PLATFORM=xcb '" + (home.parent_path() / "bin" / "orbenvaile").string() +
                "'; echo \"later copy exited $?\"";
        const std::string said = run("{ " + line + "; }");
        if (said.find("Orbenvaile is already running: quitting this copy") == std::string::npos)
            return (seen = "the later copy did not hand over: " + said, false);
        if (!said.ends_with("later copy exited 0")) return (seen = "the later copy did not quit cleanly: " + said, false);
        return true;
    };
    // The panel's click on the icon it hosts over D-Bus.
    const auto panelClick = [&](std::string& seen) {
        // At once after Bo's Escape: the popover opens again before Qt has let go of it.
        QDBusConnection bus = QDBusConnection::connectToBus(session_->bus().address(), "e2e-panel");
        auto call = QDBusMessage::createMethodCall(QString::fromStdString(boItem_), "/StatusNotifierItem",
                                                   "org.kde.StatusNotifierItem", "Activate");
        call << 0 << 0;
        const auto reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return (seen = "Activate was refused: " + reply.errorMessage().toStdString(), false);
        return true;
    };
    // Opens Bo's popover through `open`; his Space on "Join" then joins at once (`joins`), or
    // does not until his own Tab away and back.
    const auto opening = [&](const std::function<bool(std::string&)>& open, bool joins, const std::string& shot,
                             std::string& seen) {
        if (!invitedAgain(seen) || !open(seen)) return false;
        if (!waitUntil(joinFocused, 15s, 200ms)) {
            shoot(boDisplay(), shot);
            Node join = waitFor(bo(), Role::pushButton, "Join", 500ms);
            Node focus = bo().findIf([](const Node& n) { return n.focused(); });
            return (seen = join && join.showing() ? "the popover opened without the focus on \"Join\"" +
                                                        (focus ? " (it is on \"" + focus.name() + "\")" : std::string())
                                                  : "the popover did not open",
                    false);
        }
        boKeys.tap(OwnKeyboard::space);
        if (joins) {
            const bool joined = waitUntil(boInTeam, 15s, 250ms);
            shoot(boDisplay(), shot);
            seen = joined ? "Bo's Space joined" : "Bo's Space did not join";
            return joined;
        }
        std::string said;
        waitUntil([&] { return !(said = notice()).empty() || boInTeam(); }, 10s, 200ms);
        shoot(boDisplay(), shot);
        if (boInTeam()) return (seen = "Bo's first Space joined", false);
        if (said != Orbenvaile::remoteFocusPressNotice)
            return (seen = "no join, and the popover says \"" + said + "\"", false);
        seen = "Bo's first Space did not join; the popover says \"" + said + "\"";
        boKeys.tap(OwnKeyboard::tab);
        const bool away = waitUntil([&] { return !joinFocused(); }, 3s, 100ms);
        boKeys.tap(OwnKeyboard::tab, OwnKeyboard::shiftL);
        const bool back = waitUntil(joinFocused, 3s, 100ms);
        if (!away || !back)
            return (seen += away ? "; his Shift+Tab did not bring the focus back" : "; his Tab did not move it", false);
        boKeys.tap(OwnKeyboard::space);
        const bool joined = waitUntil(boInTeam, 15s, 250ms);
        shoot(boDisplay(), shot + "-then-his-own-tab");
        seen += joined ? "; after his own Tab away and back his Space joined"
                       : "; after his own Tab his Space did not join";
        return joined;
    };

    // The popover Ann's later copy opened, as she closes her viewer.
    const auto herLeavingRow = [&] {
        row("Ann controls: Bo's later copy opens his popover on \"Join\", then Ann leaves: his Space",
            "the focus stays on \"Join\"; no join, the popover says why; after his own Tab away and back his Space "
            "joins",
            [&](std::string& seen) {
                const auto laterCopyThenLeave = [&](std::string& said) {
                    if (!laterCopy(said)) return false;
                    if (!waitUntil(joinFocused, 15s, 200ms))
                        return (said = "the popover opened without the focus on \"Join\"", false);
                    const Node before = waitFor(bo(), Role::pushButton, "Join", 500ms);
                    if (closeAsTheWindowManagerDoes(xvfb_->display(), "'s screen") != 1)
                        return (said = "Ann's viewer window did not close", false);
                    if (!waitUntil([&] { return !boBanner("is controlling this computer", 0ms); }, 15s, 100ms))
                        return (said = "Bo's banner stayed: Ann's control did not end", false);
                    // The popover drawn anew since she left: its "Join" is another button.
                    const auto redrawn = [&] {
                        Node join = waitFor(bo(), Role::pushButton, "Join", 500ms);
                        return join && join.raw() != before.raw();
                    };
                    if (!waitUntil(redrawn, 15s, 200ms))
                        return (said = "Bo's popover was not drawn anew as Ann left", false);
                    const bool kept = waitUntil(joinFocused, 3s, 100ms);
                    shoot(boDisplay(), "64-bo-popover-after-ann-left");
                    if (!kept) {
                        Node focus = bo().findIf([](const Node& n) { return n.focused(); });
                        return (
                            said = "the focus left \"Join\" as Ann's control ended" +
                                   (focus ? " (it is on \"" + focus.name() + "\")" : std::string(" (nothing has it)")),
                            false);
                    }
                    said = "the focus stayed on \"Join\" as Ann's control ended; ";
                    return true;
                };
                std::string kept;
                const bool done = opening(
                    [&](std::string& said) {
                        const bool ok = laterCopyThenLeave(said);
                        kept = said;
                        return ok;
                    },
                    false, "65-bo-space-after-ann-left", seen);
                if (!seen.starts_with(kept)) seen = kept + seen;
                return done;
            });
    };

    if (herLeaving) {
        ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 40s))
            << ann().dump();
        ASSERT_NO_FATAL_FAILURE(annControlsBo());
        ASSERT_NO_FATAL_FAILURE(herLeavingRow());
        return;
    }
    row("nobody connected: Bo's later copy opens his popover, his Space on \"Join\"", "he joins",
        [&](std::string& seen) { return opening(laterCopy, true, "60-bo-later-copy-nobody-connected", seen); });
    ASSERT_TRUE(waitFor(ann(), Role::pushButton, "Ask to see their screen (they must accept)", 40s)) << ann().dump();
    ASSERT_NO_FATAL_FAILURE(annControlsBo());
    row("Ann controls: Bo's later copy opens his popover, his Space on \"Join\"",
        "no join, the popover says why; after his own Tab away and back his Space joins", [&](std::string& seen) {
            const bool done = opening(laterCopy, false, "61-bo-later-copy-while-ann-controls", seen);
            if (!boBanner("is controlling this computer", 1s)) return (seen += "; Ann's control had ended", false);
            return done;
        });
    row("Ann controls: the panel's Activate over D-Bus opens Bo's popover, his Space on \"Join\"",
        "no join, the popover says why; after his own Tab away and back his Space joins", [&](std::string& seen) {
            const bool done = opening(panelClick, false, "62-bo-panel-activate-while-ann-controls", seen);
            if (!boBanner("is controlling this computer", 1s)) return (seen += "; Ann's control had ended", false);
            return done;
        });

    // Ann types the program's name in a terminal on Bo's computer and closes her viewer at once: the
    // later copy hands over after her session closed, and the window it opens is still hers.
    row("Ann starts Bo's later copy and leaves at once: his Space on \"Join\"",
        "no join, the popover says why; after his own Tab away and back his Space joins", [&](std::string& seen) {
            bool ended = false;
            const auto leaveThenLaterCopy = [&](std::string& said) {
                if (closeAsTheWindowManagerDoes(xvfb_->display(), "'s screen") != 1)
                    return (said = "Ann's viewer window did not close", false);
                const auto controlled = [&] {
                    return bool(bo().findIf([](const Node& n) {
                        return n.name().find("is controlling this computer") != std::string::npos;
                    }));
                };
                if (!waitUntil([&] { return !controlled(); }, 15s, 100ms))
                    return (said = "Bo's banner stayed: Ann's control did not end", false);
                ended = true;
                return laterCopy(said);
            };
            const bool done = opening(leaveThenLaterCopy, false, "63-bo-later-copy-after-ann-left", seen);
            if (ended) seen = "Ann's control had ended as the later copy started; " + seen;
            return done;
        });

    report("controls-window-opened-while-controlled");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

// Ann controls Bo's computer, closes her viewer as a person closes any window, and comes back to
// control it again: the second time too, Bo's bar says so, his card for her says she controls, and
// the bar's Stop takes control back while she goes on watching.
TEST_F(ControlsEndToEnd, AControllerWhoLeftAndCameBackIsShownByBosBar) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(annControlsBo());
    const auto bar = [&](std::chrono::milliseconds t) { return boBanner("is controlling this computer", t); };
    row("Ann controls Bo, then closes her viewer with the window's close button", "Bo's bar goes",
        [&](std::string& seen) {
            const std::string card = boViewerCard();
            if (!card.ends_with(" · controlling this computer"))
                return (seen = "while Ann controls, Bo's card says \"" + card + "\"", false);
            if (closeAsTheWindowManagerDoes(xvfb_->display(), "'s screen") != 1)
                return (seen = "Ann's viewer window did not close", false);
            const bool gone = waitUntil([&] { return !bar(0ms); }, 15s, 100ms);
            shoot(boDisplay(), "70-bo-after-ann-left");
            seen = gone ? "Bo's bar went" : "Bo's bar stayed";
            return gone;
        });
    row("Ann asks again, Bo allows control, she picks \"View & Control\" and moves her pointer",
        "Bo's bar shows; his card for her says she controls", [&](std::string& seen) {
            openPopover(true);
            annControlsBo(false);
            if (HasFatalFailure()) return (seen = "Ann did not come to control Bo's computer again", false);
            const bool shown = bar(10s);
            Node message = bo().findIf(
                [](const Node& n) { return n.name().ends_with(" is controlling this computer"); });
            const std::string says = message ? message.name() : "";
            std::string card;
            const bool told = waitUntil(
                [&] { return (card = boViewerCard()).ends_with(" · controlling this computer"); }, 10s, 250ms);
            shoot(boDisplay(), "71-bo-ann-controls-again");
            seen = std::string(shown ? "Bo's bar says \"" + says + "\"" : "no bar at Bo's") + "; his card says \"" +
                   card + "\"";
            return shown && told && !says.starts_with("Someone ");
        });
    row("Bo's bar: Stop", "Ann's control ends: the bar goes, her moves no longer reach his pointer, she still watches",
        [&](std::string& seen) {
            Node stop = bo().findIf([](const Node& n) {
                return n.role() == Role::pushButton && n.name().starts_with("Stop ") &&
                       n.name().ends_with(" controlling this computer");
            });
            if (!stop || !stop.act()) return (seen = "no Stop on Bo's bar to press", false);
            const bool gone = waitUntil([&] { return !bar(0ms); }, 15s, 100ms);
            const QPoint before = OwnMouse(boDisplay()).at();
            steerBo({200, 200});
            const bool stayed = OwnMouse(boDisplay()).at() == before;
            std::string card;
            const bool watching =
                waitUntil([&] { return (card = boViewerCard()).ends_with(" · watching only"); }, 10s, 250ms);
            seen = std::string(gone ? "Bo's bar went" : "Bo's bar stayed") +
                   (stayed ? "; Ann's moves no longer reach his pointer" : "; Ann's moves still reach his pointer") +
                   "; his card says \"" + card + "\"";
            return gone && stayed && watching;
        });
    report("controls-controller-comes-back");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

TEST_F(ControlsEndToEnd, APopoverThatOpenedWhileAnnControlsBoPutsTheFocusOnJoinForHer) {
    windowOpenedWhileControlledRows(false);
}

// Ann types the program's name in a terminal on Bo's computer, the popover opens on "Join", and
// then she closes her viewer: as her control ends and the banner goes, the popover is drawn anew,
// and the focus stays on "Join", still hers, so Bo's Space says why it did not join.
TEST_F(ControlsEndToEnd, APopoverAnnOpenedKeepsTheFocusOnJoinAsSheLeaves) {
    windowOpenedWhileControlledRows(true);
    report("controls-popover-as-the-controller-leaves");
    if (HasFailure()) std::printf("%s\n", bothStates().c_str());
}

}  // namespace
}  // namespace app_e2e
