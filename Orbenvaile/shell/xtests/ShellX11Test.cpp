// The shell on a real X server: Xvfb with two RandR monitors and a tray (trayer), both started
// here, and for one row a window manager (openbox); tests that need what is missing skip and say
// so. XTest stands in for the person.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "XvfbApp.hpp"
#include "testing/shell/Process.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace Orbenvaile::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

using testing::shell::spawn;
using testing::shell::spawnTrayHost;
using testing::shell::stopChild;

// One X server, tray and application per test process.
class X11Environment : public ::testing::Environment {
public:
    static inline std::string skipWhy;
    static inline std::string trayWhy;
    static inline std::string display;

    void SetUp() override {
        if (!x_.startServer(kWidth, kHeight, skipWhy)) return;
        display = x_.display();
        // Two monitors side by side.
        if (Display* d = XOpenDisplay(display.c_str())) {
            const Window root = DefaultRootWindow(d);
            // The left monitor takes the server's one output, which replaces that output's own monitor.
            XRRScreenResources* resources = XRRGetScreenResources(d, root);
            const RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
            if (resources) XRRFreeScreenResources(resources);
            for (int i = 0; i < 2; ++i) {
                XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 && output ? 1 : 0);
                if (i == 0 && output) m->outputs[0] = output;
                m->name = XInternAtom(d, i == 0 ? "LEFT" : "RIGHT", False);
                m->x = i * kWidth / 2;
                m->y = 0;
                m->width = kWidth / 2;
                m->height = kHeight;
                m->mwidth = 300;
                m->mheight = 380;
                XRRSetMonitor(d, root, m);
                XRRFreeMonitors(m);
            }
            XSync(d, False);
            trayer_ = spawnTrayHost(display);
            if (trayer_ < 0) {
                trayWhy = "trayer is not installed: no tray to test";
            } else {
                const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
                for (int i = 0; i < 500 && XGetSelectionOwner(d, selection) == 0; ++i) ::usleep(10000);
                if (XGetSelectionOwner(d, selection) == 0) trayWhy = "trayer did not take the tray";
            }
            XCloseDisplay(d);
        }
        x_.startApplication();
    }
    void TearDown() override {
        x_.stopApplication();
        stopChild(trayer_);
        x_.stop();
    }

private:
    XvfbApp x_;
    pid_t trayer_ = -1;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new X11Environment);

// The person, through XTest on a connection of their own.
class Person {
public:
    Person() : d_(XOpenDisplay(X11Environment::display.c_str())) {}
    ~Person() {
        if (d_) XCloseDisplay(d_);
    }
    void click(QPoint at) {
        XTestFakeMotionEvent(d_, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    void click(QWidget* w) { click(w->mapToGlobal(w->rect().center())); }
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *it), False, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
};

class ShellX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11Environment::skipWhy.empty()) GTEST_SKIP() << X11Environment::skipWhy;
    }
    void needTray() {
        if (!X11Environment::trayWhy.empty()) GTEST_SKIP() << X11Environment::trayWhy;
    }
    // Waits until the icon is embedded: a geometry that stays put for a while.
    static bool iconInTray(Shell& shell) {
        QRect last;
        int steady = 0;
        return pumpUntil([&] {
            const QRect g = shell.tray() ? shell.tray()->geometry() : QRect();
            steady = g.isValid() && !g.isEmpty() && g == last ? steady + 1 : 0;
            last = g;
            if (steady < 10) pumpFor(20);
            return steady >= 10;
        });
    }
};

TEST_F(ShellX11Test, TheIconSitsInTheTrayAndAClickOpensThePopoverAtIt) {
    needTray();
    ShellHarness h;
    h.shell->launch();
    ASSERT_NE(h.shell->tray(), nullptr);
    ASSERT_TRUE(iconInTray(*h.shell));
    const QRect icon = h.shell->tray()->geometry();
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    ASSERT_NE(screen, nullptr);
    EXPECT_LE(screen->geometry().right() - icon.right(), 8);  // trayer sits at the top right
    EXPECT_LE(icon.top(), 8);
    Person person;
    person.click(icon.center());
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }));
    pumpFor(200);
    const QRect popover = h.shell->popover()->frameGeometry();
    EXPECT_EQ(popover.top(), icon.bottom() + 1);
    EXPECT_EQ(popover.right(), screen->availableGeometry().right());  // centred on the icon, kept on its screen
    EXPECT_EQ(popover.size(), QSize(popoverWidth, popoverHeight));
    // The registry names it by its X window.
    const auto windows = h.shell->registry().windows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front().xid, static_cast<std::uint64_t>(h.shell->popover()->winId()));
    EXPECT_NE(windows.front().xid, 0u);
    EXPECT_EQ(h.shell->registry().visibleIds(), std::vector<std::uint64_t>{windows.front().xid});
    // A picture for the record.
    const std::string shot = std::string(ORBENVAILE_SCREENSHOT_DIR) + "/shell-popover.png";
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect all(0, 0, kWidth, kHeight);
        s->grabWindow(0, all.x(), all.y(), all.width(), all.height()).save(QString::fromStdString(shot));
    }
    // Red with the controller's name while controlled; plain again after.
    h.shell->showControlledState("Bob");
    EXPECT_EQ(h.shell->tray()->toolTip(), "Bob is controlling this computer (Ctrl+Alt+Super+. stops it)");
    h.shell->showControlledState(std::nullopt);
    EXPECT_EQ(h.shell->tray()->toolTip(), "Orbenvaile");
    // A second click closes it.
    person.click(icon.center());
    EXPECT_TRUE(pumpUntil([&] { return !h.shell->popover()->isVisible(); }));
}

TEST_F(ShellX11Test, OpenPopoverArgumentShowsItAfterHalfASecondAndFocusLossKeepsIt) {
    ShellHarness h(ShellOptions{{"-openPopover"}, std::nullopt, true});
    h.shell->launch();
    pumpFor(100);
    EXPECT_FALSE(h.shell->popover()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }, 3000));
    QWidget other;
    other.setWindowTitle("Elsewhere");
    other.setGeometry(40, 300, 300, 200);
    other.show();
    other.activateWindow();
    pumpFor(150);
    Person().click(&other);
    pumpFor(300);
    EXPECT_TRUE(h.shell->popover()->isVisible());
}

TEST_F(ShellX11Test, WithoutTheArgumentThePopoverClosesWhenFocusGoesElsewhere) {
    ShellHarness h(ShellOptions{{}, std::nullopt, true});
    h.shell->launch();
    h.shell->showPopover();
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isActiveWindow(); }));
    QWidget other;
    other.setWindowTitle("Elsewhere");
    other.setGeometry(40, 300, 300, 200);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(pumpUntil([&] { return !h.shell->popover()->isVisible(); }));
    EXPECT_EQ(h.model().directoryVisibility.shownViews, 0);
}

TEST_F(ShellX11Test, ASecondLaunchWithALinkExitsZeroAndTheFirstNamesNobody) {
    testing::shell::TempFolder temp;
    const fs::path& runtime = temp.path;
    std::string why;
    auto folder = instanceFolder(runtime.c_str(), ::getuid(), why);
    ASSERT_TRUE(folder) << why;
    auto lock = InstanceLock::acquire(*folder, why);
    ASSERT_TRUE(lock);
    ShellHarness h(ShellOptions{{}, folder, true});
    h.shell->launch();
    const pid_t second = spawn({ORBENVAILE_APP, "orbenvaile://mac?name=x"},
                               {"XDG_RUNTIME_DIR=" + runtime.string(), "ASAN_OPTIONS=detect_leaks=0"});
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 30000));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(pumpUntil([&] {
        return h.shell->popoverView()->findChild<QLabel*>("failure")->text() == "That link names nobody in your lists.";
    }));
}

TEST_F(ShellX11Test, AnXTestClickOnAllowControlDoesNothingOnDeclineDeclines) {
    platform::X11PressSource presses;
    ShellHarness h({}, nullptr, &presses);
    h.shell->launch();
    IncomingCall request;
    request.id = "req-9";
    request.caller.name = "Eve";
    request.kind = IncomingKind::screenRequest;
    request.canGrantControl = true;
    h.model().call.setRinging(request);
    QWidget* window = h.shell->incomingWindows().current();
    ASSERT_NE(window, nullptr);
    pumpFor(300);
    h.clock.advance(promptArmingDelay);
    Person person;
    person.click(window->findChild<QPushButton*>("allowControl"));
    pumpFor(400);
    EXPECT_TRUE(h.core->calls.empty());
    EXPECT_TRUE(window->isVisible());
    person.click(window->findChild<QPushButton*>("decline"));
    EXPECT_TRUE(pumpUntil([&] { return !h.core->calls.empty(); }));
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-9 decline"}));
}

// What a window manager reads of a request window: a dialog kept above, and while the main window
// shows, transient for it (else for the program's client leader, as Qt makes every dialog).
TEST_F(ShellX11Test, ARequestWindowIsTransientForTheMainWindowWhileItShowsAndKeptAbove) {
    ShellOptions options;
    options.useTray = false;
    ShellHarness h(options);
    h.shell->launch();
    QWidget* main = h.shell->popover();
    ASSERT_TRUE(main && pumpUntil([&] { return main->isVisible(); })) << "the main window did not show";
    Display* d = XOpenDisplay(X11Environment::display.c_str());
    ASSERT_NE(d, nullptr);
    const auto transientFor = [&](QWidget* w) {
        Window to = 0;
        return XGetTransientForHint(d, static_cast<Window>(w->winId()), &to) ? to : Window(0);
    };
    const auto hasAtom = [&](QWidget* w, const char* property, const char* value) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d, static_cast<Window>(w->winId()), XInternAtom(d, property, False), 0, 64, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const Atom wanted = XInternAtom(d, value, False);
            for (unsigned long i = 0; i < count; ++i) found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
        }
        if (data) XFree(data);
        return found;
    };
    int n = 0;
    for (const bool mainShown : {true, false}) {
        SCOPED_TRACE(mainShown ? "over the main window" : "with the main window put away");
        if (!mainShown) main->hide();
        h.model().call.setRinging([&] {
            IncomingCall request;
            request.id = "req-" + std::to_string(++n);
            request.caller.name = "Eve";
            request.kind = IncomingKind::screenRequest;
            return request;
        }());
        QWidget* window = h.shell->incomingWindows().current();
        ASSERT_TRUE(window && pumpUntil([&] { return window->isVisible(); })) << "no request window showed";
        XSync(d, False);
        const Window to = transientFor(window);
        if (mainShown) {
            EXPECT_EQ(to, static_cast<Window>(main->winId())) << "not transient for the main window";
        } else {
            EXPECT_NE(to, Window(0)) << "a dialog transient for nothing";
            EXPECT_NE(to, static_cast<Window>(main->winId())) << "transient for the main window put away";
        }
        EXPECT_TRUE(hasAtom(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG"));
        EXPECT_TRUE(hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE")) << "not kept above";
        if (mainShown) {
            // The person clicks the main window's margin beside the request window: with no window
            // manager here, nothing restacks, and the request window stays over the main window.
            Person person;
            person.click(main->mapToGlobal(QPoint(6, main->height() / 2)));
            pumpFor(300);
            XSync(d, False);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            int mainAt = -1, requestAt = -1;
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count; ++i) {
                    if (children[i] == static_cast<Window>(main->winId())) mainAt = int(i);
                    if (children[i] == static_cast<Window>(window->winId())) requestAt = int(i);
                }
                XFree(children);
            }
            EXPECT_GT(requestAt, mainAt) << "the main window stands over the request window after a click on it";
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString(ORBENVAILE_SCREENSHOT_DIR) + "/x11-request-window-after-a-click-on-the-main-window.png");
        }
        h.clock.advance(promptArmingDelay);
        window->findChild<QPushButton*>("decline")->click();
        ASSERT_TRUE(pumpUntil([&] { return h.shell->incomingWindows().current() == nullptr; }));
    }
    XCloseDisplay(d);
}

// Openbox, a window manager that stacks a dialog over its window, on the test's X server with the
// desktop's own settings (a configuration folder of its own hides the person's). It stops with the
// object, leaving the server as it was: without a window manager.
class Openbox {
public:
    explicit Openbox(Display* d) : d_(d) {}
    // Ended by TERM, it puts the windows back on the root and takes its properties off it.
    ~Openbox() { stopChild(pid_); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    // False, saying why, when openbox is missing or did not take the screen.
    bool start(std::string& why) {
        if (!testing::shell::installed("openbox")) return (why = "openbox is not installed: no window manager", false);
        const fs::path& home = folder_.path;
        for (const char* sub : {"config", "cache", "data"}) fs::create_directory(home / sub);
        pid_ = spawn({"openbox", "--sm-disable"},
                     {"DISPLAY=" + X11Environment::display, "HOME=" + home.string(),
                      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                      "XDG_DATA_HOME=" + (home / "data").string()},
                     true);
        int status = 0;
        bool ended = false;
        const bool up = pumpUntil(
            [&] {
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                return ended || managing();
            },
            20000);
        if (ended) {
            pid_ = -1;
            why = "openbox could not start on the X server (exit status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
            return false;
        }
        if (!up) return (why = "openbox did not take the screen within 20 s", false);
        return true;
    }

private:
    // A window manager owns the screen's selection and names itself by a check window that names
    // itself back, as it does once it manages the screen.
    bool managing() {
        if (XGetSelectionOwner(d_, XInternAtom(d_, "WM_S0", False)) == 0) return false;
        const Window check = windowProperty(DefaultRootWindow(d_));
        return check != 0 && windowProperty(check) == check;
    }
    Window windowProperty(Window on) {
        // The check window of one that just ended may be gone already.
        XSync(d_, False);
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(d_, on, XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1)
            found = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        if (data) XFree(data);
        XSync(d_, False);
        XSetErrorHandler(previous);
        return found;
    }

    Display* d_;
    testing::shell::TempFolder folder_;
    pid_t pid_ = -1;
};

// What the screen shows: the root window's pixels.
QImage screenPixels(Display* d) {
    QImage shot(kWidth, kHeight, QImage::Format_RGB32);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            shot.setPixel(
                x, y,
                qRgb(int((p & image->red_mask) >> 16), int((p & image->green_mask) >> 8), int(p & image->blue_mask)));
        }
    XDestroyImage(image);
    return shot;
}

// Where the window's own top left corner (inside any frame a window manager put round it) is on
// the screen.
QPoint onScreen(Display* d, const QWidget* w) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, static_cast<Window>(w->winId()), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
}

// Whether a window manager put a frame round the window: its parent is no longer the root.
bool framed(Display* d, const QWidget* w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, static_cast<Window>(w->winId()), &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    return parent != root;
}

// The pixels of `area` of a window (in its own pixels; the window's corner at `origin` on the
// screen) that `shot` shows other than the window draws them (`drawn`): all where it lies off the
// screen.
int notAsDrawn(const QImage& shot, const QImage& drawn, const QRect& area, QPoint origin) {
    const QRect there = area.translated(origin);
    if (!shot.rect().contains(there)) return there.width() * there.height();
    int differ = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const QRgb a = shot.pixel(there.topLeft() + QPoint(x, y)), b = drawn.pixel(area.topLeft() + QPoint(x, y));
            if (std::max(
                    {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 32)
                ++differ;
        }
    return differ;
}
// At most one pixel in 50 otherwise.
bool shownAsDrawn(const QImage& shot, const QImage& drawn, const QRect& area, QPoint origin) {
    return notAsDrawn(shot, drawn, area, origin) * 50 <= area.width() * area.height();
}

// On an X desktop whose window manager keeps a dialog over its window (openbox), the person's click
// on the main window beside the request window that stands over part of it raises the main window
// and leaves the request window above: its three buttons and its heading show whole on the screen.
// Openbox keeps it there by either of two: its being the main window's dialog, or kept above; a
// dialog only of the program (transient for Qt's client leader) it lets the main window cover.
TEST_F(ShellX11Test, UnderOpenboxAClickOnTheMainWindowLeavesTheRequestWindowWholeOverIt) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(X11Environment::display.c_str()),
                                                              XCloseDisplay);
    ASSERT_NE(display, nullptr);
    Display* d = display.get();
    Openbox wm(d);
    std::string why;
    if (!wm.start(why)) GTEST_SKIP() << why;

    ShellOptions options;
    options.useTray = false;
    ShellHarness h(options);
    h.shell->launch();
    QPointer<QWidget> main = h.shell->popover();
    ASSERT_TRUE(main && pumpUntil([&] { return main->isVisible() && framed(d, main); }, 15000))
        << "openbox did not manage the main window";
    // At the left of the screen the request window opens on, which centres it over the main
    // window's right part.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    main->move(area.topLeft() + QPoint(0, 40));
    ASSERT_TRUE(
        pumpUntil([&] { return main && main->isActiveWindow() && onScreen(d, main).x() < area.left() + 20; }, 15000))
        << "the main window did not come to the left of the screen with the keyboard";

    h.model().call.setRinging([] {
        IncomingCall request;
        request.id = "req-11";
        request.caller.name = "Eve";
        request.kind = IncomingKind::screenRequest;
        request.canGrantControl = true;
        return request;
    }());
    const QPointer<QWidget> window = h.shell->incomingWindows().current();
    ASSERT_TRUE(window && pumpUntil([&] { return !window || (window->isActiveWindow() && framed(d, window)); }, 15000))
        << "openbox did not manage the request window or give it the keyboard";
    std::vector<QWidget*> parts;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible()) parts.push_back(b);
    if (auto* heading = window->findChild<QLabel*>("heading")) parts.push_back(heading);
    ASSERT_EQ(parts.size(), 4u) << "not the three buttons and the heading of a screen request";
    const auto within = [&](const QWidget* part) { return QRect(part->mapTo(window, QPoint(0, 0)), part->size()); };
    const auto name = [](const QWidget* part) {
        const auto* b = qobject_cast<const QAbstractButton*>(part);
        return "\"" + (b ? b->text() : part->objectName()).toStdString() + "\"";
    };
    QImage shot;
    std::vector<std::string> cut;
    pumpUntil(
        [&] {
            if (!window) return true;
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shot = screenPixels(d);
            cut.clear();
            for (const QWidget* p : parts)
                if (!shownAsDrawn(shot, drawn, within(p), onScreen(d, window))) cut.push_back(name(p));
            return cut.empty();
        },
        15000);
    for (const auto& c : cut) ADD_FAILURE() << c << " not whole on the screen as the request window opened";
    ASSERT_TRUE(window && cut.empty());

    // A spot of the main window that the request window (with openbox's frame) leaves free.
    const QRect mainOnScreen(onScreen(d, main), main->size());
    const QRect requestFrame = window->frameGeometry();
    const QPoint spot(mainOnScreen.left() + 6, mainOnScreen.center().y());
    ASSERT_TRUE(mainOnScreen.intersects(requestFrame)) << "the request window stands over no part of the main window";
    ASSERT_FALSE(requestFrame.contains(spot)) << "the request window covers the main window's left margin";
    Person().click(spot);
    ASSERT_TRUE(pumpUntil([&] { return !main || main->isActiveWindow(); }, 15000))
        << "the person's click on the main window did not give it the keyboard";
    ASSERT_TRUE(window) << "the click on the main window closed the request window";

    // Each part, once the screen shows it whole or as the main window draws it there.
    std::vector<std::string> under;
    const bool told = pumpUntil(
        [&] {
            if (!window || !main) return true;
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage mainDrawn = main->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shot = screenPixels(d);
            const QPoint origin = onScreen(d, window), mainAt = onScreen(d, main);
            under.clear();
            for (const QWidget* p : parts) {
                if (shownAsDrawn(shot, drawn, within(p), origin)) continue;
                const QRect inMain =
                    within(p).translated(origin).intersected(QRect(mainAt, main->size())).translated(-mainAt);
                if (inMain.isEmpty() || !shownAsDrawn(shot, mainDrawn, inMain, mainAt)) return false;
                under.push_back(name(p));
            }
            return true;
        },
        15000);
    shot.save(QString(ORBENVAILE_SCREENSHOT_DIR) + "/x11-openbox-request-window-after-a-click-on-the-main-window.png");
    ASSERT_TRUE(window && main) << "a window went before the screen showed the click's outcome";
    ASSERT_TRUE(told) << "the screen shows the request window's parts neither whole nor under the main window";
    for (const auto& u : under) ADD_FAILURE() << u << " is covered by the main window after the click on it";
}

TEST_F(ShellX11Test, TheTakeBackKeyByXTestReachesTheHostingModel) {
    dispatch::RecordingLogSink keyLog;
    platform::X11HotKeys keys("", keyLog);
    ShellHarness h({}, &keys);
    h.shell->launch();
    h.controlledByBob();
    Person().chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_period});
    EXPECT_TRUE(pumpUntil([&] { return !h.core->calls.empty(); }));
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"takeBackControl"}));
    EXPECT_TRUE(h.log.contains("Revoke shortcut: control taken back"));
}

// On a real X server a shown window does not take the focus by itself: a new screen-share window
// must come to the front with the application, taking it from the window the person was in.
TEST_F(ShellX11Test, ANewScreenWindowTakesTheFocus) {
    WindowRegistry registry;
    QtScreenWindows screens(registry);
    screens.makeContent = [](const std::string& id) -> QWidget* {
        auto* label = new QLabel(QString::fromStdString(id));
        label->setMinimumSize(200, 150);
        return label;
    };
    QWidget other;
    other.resize(200, 150);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &other; }, 3000));
    screens.show("a");
    QWidget* a = screens.window("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == a; }, 3000));
    screens.close("a");
    pumpFor(0);
}

TEST_F(ShellX11Test, TwoMonitorsGetTwoPanelsEachCentredAtItsTop) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the two RandR monitors";
    ShellHarness h;
    h.shell->launch();
    h.controlledByBob();
    const auto& panels = h.shell->indicatorPanels().panels();
    ASSERT_EQ(panels.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        pumpFor(50);
        const QRect area = QGuiApplication::screens()[static_cast<int>(i)]->availableGeometry();
        EXPECT_EQ(panels[i]->geometry().center().x(), area.center().x()) << i;
        EXPECT_EQ(panels[i]->geometry().top(), area.top() + 8) << i;
        EXPECT_TRUE(panels[i]->isVisible());
    }
    h.model().hosting.setSnapshot({});
    EXPECT_TRUE(h.shell->indicatorPanels().panels().empty());
}

TEST_F(ShellX11Test, SigtermEndsTheApplicationWithZeroAndRemovesTheMarker) {
    testing::shell::TempFolder temp;
    const fs::path& root = temp.path;
    for (const char* sub : {"rt", "state", "config", "home"}) fs::create_directory(root / sub);
    fs::permissions(root / "rt", fs::perms::owner_all);
    const pid_t app = spawn({ORBENVAILE_APP},
                            {"XDG_RUNTIME_DIR=" + (root / "rt").string(), "XDG_STATE_HOME=" + (root / "state").string(),
                             "XDG_CONFIG_HOME=" + (root / "config").string(), "HOME=" + (root / "home").string(),
                             "ASAN_OPTIONS=detect_leaks=0"});
    // Up once the socket listens (the marker is written just before).
    const fs::path socket = root / "rt" / "orbenvaile" / "socket";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(socket); }, 30000));
    bool marker = false;
    for (const auto& e : fs::recursive_directory_iterator(root / "state"))
        marker |= e.path().filename() == "running-com.quellmark.orbenvaile";
    EXPECT_TRUE(marker);
    ::kill(app, SIGTERM);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(app, &status, WNOHANG) == app; }, 15000));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    marker = false;
    for (const auto& e : fs::recursive_directory_iterator(root / "state"))
        marker |= e.path().filename() == "running-com.quellmark.orbenvaile";
    EXPECT_FALSE(marker);
}

// The real program on a session without any display: one line, exit 1, nothing left behind.
TEST(ProgramWithoutDisplayTest, SaysSoInOneLineAndExitsOneLeavingNoRecordOrMarker) {
    testing::shell::TempFolder temp;
    const fs::path& root = temp.path;
    for (const char* sub : {"rt", "state", "config", "home", "data"}) fs::create_directory(root / sub);
    fs::permissions(root / "rt", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name.starts_with("XDG_") ||
            name == "HOME")
            continue;
        env.push_back(entry);
    }
    for (const auto& [name, sub] : {std::pair{"XDG_RUNTIME_DIR", "rt"}, std::pair{"XDG_STATE_HOME", "state"},
                                    std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"HOME", "home"},
                                    std::pair{"XDG_DATA_HOME", "data"}})
        env.push_back(std::string(name) + "=" + (root / sub).string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        char* argv[] = {const_cast<char*>(ORBENVAILE_APP), nullptr};
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed, "orbenvaile: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root / "state"))
        if (e.is_regular_file()) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace Orbenvaile::shell
