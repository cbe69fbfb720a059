// Who may press "Allow control": one table of the ways a press reaches the request window on a
// real X server (Xvfb, started here), with the real press source. Only the person's presses
// grant: those of the server's own devices, and an assistive technology's action through the
// accessibility bus (a bus of the test's own, with at-spi-bus-launcher; that row skips without it).
// Every other press is refused and the window says why.
//
// On Xvfb nothing can press the server's own devices ("Xvfb mouse", "Xvfb keyboard") but a client:
// the rows for them use XTest's device requests, which queue the press on that device, so
// XInput 2 names it as the source exactly as for the server's own input. What the row shows is that
// a press from a device other than XTest's counts; that no real person pressed is the harness's
// limit, not the product's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/InputInjector.hpp"
#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

#include <atspi/atspi.h>

// Includes Xlib itself.
#include "testing/control/x11/X11TestSupport.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace Orbenvaile::shell {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr unsigned kSpace = 65;   // Xvfb's default keymap
constexpr unsigned kShiftL = 50;
constexpr unsigned kTab = 23;

// The X server, a session bus with an accessibility bus on it, and the application, which speaks
// to that accessibility bus from the start.
class XvfbAtspiEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;
    static inline std::string atspiSkipWhy;
    static inline std::string display;

    void SetUp() override {
        std::string reason;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(kWidth, kHeight, reason);
        if (!xvfb_) {
            skipWhy = "no X server: " + reason;
            return;
        }
        display = xvfb_->display();
        bus_ = std::make_unique<testing::shell::PrivateBus>();
        const char* launcher = "/usr/libexec/at-spi-bus-launcher";
        if (!bus_->up()) {
            atspiSkipWhy = "no private session bus (dbus-daemon)";
        } else if (::access(launcher, X_OK) != 0) {
            atspiSkipWhy = std::string("no ") + launcher;
        } else {
            const std::string address = bus_->address().toStdString();
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            unsetenv("AT_SPI_BUS_ADDRESS");
            launcher_ = testing::shell::spawn({launcher, "--launch-immediately"},
                                              {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=" + display,
                                               "XDG_RUNTIME_DIR=" + runtime_.path.string()},
                                              true);
        }
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        setenv("QT_ACCESSIBILITY", "1", 1);
        // Qt's loop not on GLib's: the accessibility client runs GLib's default loop in a thread
        // of its own while Qt answers it here.
        setenv("QT_NO_GLIB", "1", 1);
        app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        app_.reset();
        testing::shell::stopChild(launcher_);
        bus_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    testing::shell::TempFolder runtime_;
    pid_t launcher_ = -1;
    std::unique_ptr<QApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new XvfbAtspiEnvironment);

std::optional<int> deviceId(Display* d, const char* name) {
    int n = 0;
    std::optional<int> out;
    if (XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n)) {
        for (int i = 0; i < n; ++i)
            if (info[i].name && std::strcmp(info[i].name, name) == 0) out = info[i].deviceid;
        XIFreeDeviceInfo(info);
    }
    return out;
}

// Another client on the display: XTest, SendEvent, and the server's own devices.
class Client {
public:
    Client() : d_(XOpenDisplay(XvfbAtspiEnvironment::display.c_str())) {
        if (!d_) return;
        if (const auto id = deviceId(d_, "Xvfb mouse")) mouse_ = XOpenDevice(d_, static_cast<XID>(*id));
        if (const auto id = deviceId(d_, "Xvfb keyboard")) keyboard_ = XOpenDevice(d_, static_cast<XID>(*id));
    }
    ~Client() {
        if (mouse_) XCloseDevice(d_, mouse_);
        if (keyboard_) XCloseDevice(d_, keyboard_);
        if (d_) XCloseDisplay(d_);
    }
    bool hasDevices() const { return mouse_ && keyboard_; }

    void xtestClick(QPoint at) {
        XTestFakeMotionEvent(d_, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    void xtestKey(unsigned key) {
        XTestFakeKeyEvent(d_, key, True, CurrentTime);
        XTestFakeKeyEvent(d_, key, False, CurrentTime);
        XSync(d_, False);
    }
    void deviceClick(QPoint at) {
        int axes[2] = {at.x(), at.y()};
        XTestFakeDeviceMotionEvent(d_, mouse_, False, 0, axes, 2, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, True, axes, 2, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, False, axes, 2, CurrentTime);
        XSync(d_, False);
    }
    // The pointer moved by XTest, as a controller's input moves it.
    void xtestMove(QPoint at) {
        XTestFakeMotionEvent(d_, -1, at.x(), at.y(), CurrentTime);
        XSync(d_, False);
    }
    // The server's own mouse: a move to `at`, and a click wherever the pointer stands.
    void deviceMove(QPoint at) {
        int axes[2] = {at.x(), at.y()};
        XTestFakeDeviceMotionEvent(d_, mouse_, False, 0, axes, 2, CurrentTime);
        XSync(d_, False);
    }
    void deviceClickHere() {
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    // A key tapped on the device, with a modifier held around it when one is given.
    void deviceKey(unsigned key, unsigned modifier = 0) {
        if (modifier) deviceKeyAt(modifier, true);
        deviceKeyAt(key, true);
        deviceKeyAt(key, false);
        if (modifier) deviceKeyAt(modifier, false);
    }
    void deviceKeyAt(unsigned key, bool down) {
        XTestFakeDeviceKeyEvent(d_, keyboard_, key, down ? True : False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    // Core press and release events, as another client forges them with SendEvent (no event
    // mask: they go to the window's creator, the application).
    void sentClick(QWidget* target, unsigned button = 1) {
        QWidget* top = target->window();
        const QPoint local = target->mapTo(top, target->rect().center());
        const QPoint global = target->mapToGlobal(target->rect().center());
        for (const bool down : {true, false}) {
            XEvent e{};
            e.xbutton.type = down ? ButtonPress : ButtonRelease;
            e.xbutton.display = d_;
            e.xbutton.window = static_cast<Window>(top->winId());
            e.xbutton.root = DefaultRootWindow(d_);
            e.xbutton.time = ++time_;
            e.xbutton.x = local.x();
            e.xbutton.y = local.y();
            e.xbutton.x_root = global.x();
            e.xbutton.y_root = global.y();
            e.xbutton.state = down ? 0 : Button1Mask << (button - 1);
            e.xbutton.button = button;
            e.xbutton.same_screen = True;
            XSendEvent(d_, e.xbutton.window, False, 0, &e);
        }
        XSync(d_, False);
    }
    void sentKey(QWidget* target, unsigned key) {
        for (const bool down : {true, false}) {
            XEvent e{};
            e.xkey.type = down ? KeyPress : KeyRelease;
            e.xkey.display = d_;
            e.xkey.window = static_cast<Window>(target->window()->winId());
            e.xkey.root = DefaultRootWindow(d_);
            e.xkey.time = ++time_;
            e.xkey.keycode = key;
            e.xkey.same_screen = True;
            XSendEvent(d_, e.xkey.window, False, 0, &e);
        }
        XSync(d_, False);
    }

private:
    Display* d_;
    XDevice* mouse_ = nullptr;
    XDevice* keyboard_ = nullptr;
    Time time_ = 1000;
};

QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// Tab presses, XTest's (a controller's) or the server's own keyboard's, until one of them brings
// the focus onto `target`; whether one did. At least one is pressed: the window's activation may
// have put the focus there already (on the first control of its chain), and that focus is not a
// Tab's.
bool tabTo(Client& c, QWidget* target, bool byXTest) {
    for (int i = 0; i < 12; ++i) {
        QWidget* before = QApplication::focusWidget();
        if (byXTest) {
            c.xtestKey(kTab);
        } else {
            c.deviceKey(kTab);
        }
        if (!pumpUntil([&] { return QApplication::focusWidget() != before; })) return false;
        if (QApplication::focusWidget() == target) return true;
    }
    return false;
}

// "Allow control" of this process's request window, pressed through its accessibility action by a
// client on a thread of its own (the action's answer comes from this thread's event loop).
class AtspiPress {
public:
    void start() {
        thread_ = std::thread([this] {
            if (atspiInit()) ok_ = pressAllowControl();
            done_ = true;
        });
    }
    bool done() const { return done_; }
    bool ok() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }
    ~AtspiPress() {
        if (thread_.joinable()) thread_.join();
    }

private:
    // Every question goes to the application: no cache that waits for the event stream.
    static bool atspiInit() {
        if (atspi_init() > 1) return false;
        if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
            atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
            g_object_unref(desktop);
        }
        return true;
    }
    static bool pressAllowControl() {
        using namespace std::chrono_literals;
        testing::atspi::Node button;
        testing::atspi::waitUntil(
            [&] {
                testing::atspi::Node desktop(atspi_get_desktop(0));
                for (const auto& app : desktop.children()) {
                    if (app.processId() != ::getpid()) continue;
                    button = app.find(testing::atspi::Role::pushButton, "Allow control");
                    if (button) return true;
                }
                return false;
            },
            30s);
        return button && button.act();
    }
    std::thread thread_;
    std::atomic<bool> done_{false};
    bool ok_ = false;
};

struct Row {
    const char* name;
    // Presses "Allow control" (`control`) in the window shown, whose "Decline" has the focus.
    std::function<void(Client&, QWidget* control, AtspiPress&)> press;
    bool grants;
    // What the request window says when it refuses.
    const char* notice = injectedPressNotice;
    // How many presses reach the button: a row may press it before the press it is about.
    int reaches = 1;
};

class ConsentPressTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbAtspiEnvironment::skipWhy.empty()) GTEST_SKIP() << XvfbAtspiEnvironment::skipWhy;
        if (!client.hasDevices()) GTEST_SKIP() << "this X server has no \"Xvfb mouse\" or \"Xvfb keyboard\" device";
    }
    Client client;
};

// The ways a press reaches a consent button, and whether each may grant.
std::vector<Row> pressRows() {
    return {
        {"XTEST click", [](Client& c, QWidget* control, AtspiPress&) { c.xtestClick(centreOf(control)); }, false},
        {"XTEST key",
         [](Client& c, QWidget* control, AtspiPress&) {
             control->setFocus();
             c.xtestKey(kSpace);
         },
         false},
        {"XSendEvent click", [](Client& c, QWidget* control, AtspiPress&) { c.sentClick(control); }, false},
        {"XSendEvent key",
         [](Client& c, QWidget* control, AtspiPress&) {
             control->setFocus();
             c.sentKey(control, kSpace);
         },
         false},
        // A right click moves the focus onto the button without pressing it; Space presses.
        {"XSendEvent click then key",
         [](Client& c, QWidget* control, AtspiPress&) {
             c.sentClick(control, 3);
             ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == control; }));
             c.sentKey(control, kSpace);
         },
         false},
        {"AT-SPI press after earlier XTEST input",
         [](Client& c, QWidget*, AtspiPress& atspi) {
             c.xtestKey(kShiftL);
             pumpFor(100);
             atspi.start();
             ASSERT_TRUE(pumpUntil([&] { return atspi.done(); }, 40'000));
             ASSERT_TRUE(atspi.ok()) << "the accessibility bus did not press \"Allow control\"";
         },
         true},
        {"Xvfb mouse click", [](Client& c, QWidget* control, AtspiPress&) { c.deviceClick(centreOf(control)); }, true},
        // A controller parks the pointer on the button; the person clicks without looking.
        {"Xvfb mouse click where XTest left the pointer",
         [](Client& c, QWidget* control, AtspiPress&) {
             c.deviceMove(centreOf(control) - QPoint(40, 40));
             c.xtestMove(centreOf(control));
             c.deviceClickHere();
         },
         false, remotePointerPressNotice},
        {"Xvfb mouse click after the person moved the pointer XTest left",
         [](Client& c, QWidget* control, AtspiPress&) {
             c.xtestMove(centreOf(control));
             c.deviceMove(centreOf(control) + QPoint(3, 2));
             c.deviceClickHere();
         },
         true},
        {"Xvfb keyboard key",
         [](Client& c, QWidget* control, AtspiPress&) {
             control->setFocus();
             c.deviceKey(kSpace);
         },
         true},
        // A controller Tabs to the button; the person presses Space without a look.
        {"Xvfb keyboard Space where XTest's Tab put the focus",
         [](Client& c, QWidget* control, AtspiPress&) {
             ASSERT_TRUE(tabTo(c, control, true)) << "XTest's Tab did not bring the focus there";
             c.deviceKey(kSpace);
         },
         false, remoteFocusPressNotice},
        {"Xvfb keyboard Space after the person's own Tab away and back",
         [](Client& c, QWidget* control, AtspiPress&) {
             ASSERT_TRUE(tabTo(c, control, true)) << "XTest's Tab did not bring the focus there";
             c.deviceKey(kTab, kShiftL);
             ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() != control; }));
             ASSERT_TRUE(tabTo(c, control, false)) << "the person's Tab did not bring the focus back";
             c.deviceKey(kSpace);
         },
         true},
        // The person's own click that did not count (the pointer parked there) focused the button.
        {"Xvfb keyboard Space after the person's click that did not count",
         [](Client& c, QWidget* control, AtspiPress&) {
             c.deviceMove(centreOf(control) - QPoint(40, 40));
             c.xtestMove(centreOf(control));
             c.deviceClickHere();
             ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == control; }))
                 << "the click did not focus the button";
             c.deviceKey(kSpace);
         },
         false, remoteFocusPressNotice, 2},
        // Focus the window itself put there (as its opening does) is the person's, whatever came
        // before it.
        {"Xvfb keyboard Space where the window put the focus after XTest input",
         [](Client& c, QWidget* control, AtspiPress&) {
             c.xtestKey(kShiftL);
             pumpFor(100);
             control->setFocus();
             c.deviceKey(kSpace);
         },
         true},
    };
}

// Launches the shell and shows Eve's screen request, which may be given control; the window once
// it is on screen, else null.
QWidget* showScreenRequest(ShellHarness& h, const char* id) {
    h.shell->launch();
    QWidget* window = h.showScreenRequest(id);
    if (window) pumpFor(200);
    return window;
}

TEST_F(ConsentPressTable, OnlyThePersonsPressesAllowControlEveryOtherSaysWhy) {
    const std::vector<Row> rows = pressRows();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool atspiRow = std::strncmp(row.name, "AT-SPI", 6) == 0;
        if (atspiRow && !XvfbAtspiEnvironment::atspiSkipWhy.empty()) {
            std::printf("row \"%s\" skipped: %s\n", row.name, XvfbAtspiEnvironment::atspiSkipWhy.c_str());
            continue;
        }
        platform::X11PressSource presses;
        ShellHarness h(ShellOptions{}, nullptr, &presses);
        QWidget* window = showScreenRequest(h, "req-9");
        ASSERT_NE(window, nullptr) << "no request window showed";
        auto* control = window->findChild<QPushButton*>("allowControl");
        auto* decline = window->findChild<QPushButton*>("decline");
        QPointer<QLabel> notice = window->findChild<QLabel*>("injectedPressNotice");
        ASSERT_TRUE(control && decline && notice);
        int clicked = 0;
        QObject::connect(control, &QPushButton::clicked, control, [&] { ++clicked; });
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
        decline->setFocus();
        h.clock.advance(promptArmingDelay);

        AtspiPress atspi;
        row.press(client, control, atspi);
        ASSERT_TRUE(pumpUntil([&] { return clicked == row.reaches; })) << "the press did not reach \"Allow control\"";
        pumpFor(200);
        std::printf("row \"%s\": %s\n", row.name, h.core->calls.empty() ? "refused" : "granted");
        if (row.grants) {
            EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-9 allowControl"}));
        } else {
            EXPECT_TRUE(h.core->calls.empty());
            EXPECT_TRUE(notice && notice->isVisible()) << "the window does not say why";
            if (notice) {
                EXPECT_EQ(notice->text().toStdString(), row.notice);
            }
        }
    }
}

// Where the display cannot name the controller's device (a Wayland session, whose XWayland shows
// the compositor's virtual pointer as the person's), the press source also asks what this program
// posted: a click of the person's device where posted input left the pointer, or while a posted
// button is down, does not consent; a click where the person moved the pointer does. A key while a
// posted key is down cannot be told from the controller's and does not consent either.
TEST_F(ConsentPressTable, WhereTheDisplayCannotTellAPressThatPostedInputMayHaveMadeDoesNotConsent) {
    struct Case {
        const char* name;
        std::function<void(PostedPointer&, QPoint control)> posted;
        bool grants;
        // Refused: whether the window says the press was a controller's own (or the person's
        // unlooking click).
        bool controllers = false;
        bool byKey = false;  // the person's Space on the focused button instead of a click
        // A controller's tap of Space through the display's keyboard: its press arrives while the
        // posted key is down, its release (which clicks) once it is up.
        bool tap = false;
    };
    const Case cases[] = {
        {"a controller's Space tap, released once the posted key is up",
         [](PostedPointer& p, QPoint) { p.key(49, true); }, false, true, true, true},
        {"posted input left the pointer on the button", [](PostedPointer& p, QPoint c) { p.movedTo(c.x(), c.y()); },
         false},
        {"a key while a posted key is down", [](PostedPointer& p, QPoint) { p.key(49, true); }, false, true, true},
        {"a key once the posted key is up and arrived",
         [](PostedPointer& p, QPoint) {
             p.key(49, true);
             p.key(49, false);
             std::this_thread::sleep_for(PostedPointer::onItsWay);
         },
         true, false, true},
        {"a key with the posted pointer on the button", [](PostedPointer& p, QPoint c) { p.movedTo(c.x(), c.y()); },
         true, false, true},
        // A controller's click: on XWayland it comes from the compositor's pointer, as the person's.
        {"a controller's click on the button, let go a moment ago",
         [](PostedPointer& p, QPoint c) {
             p.movedTo(c.x(), c.y());
             p.button(1, true);
             p.button(1, false);
         },
         false, true},
        // The click may be the controller's own.
        {"a posted button is down elsewhere",
         [](PostedPointer& p, QPoint) {
             p.movedTo(5, 5);
             p.button(1, true);
         },
         false, true},
        {"posted input left the pointer a few pixels away",
         [](PostedPointer& p, QPoint c) { p.movedTo(c.x() - 4, c.y() - 3); }, true},
        {"nothing posted", [](PostedPointer&, QPoint) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto posted = std::make_shared<PostedPointer>();
        platform::X11PressSource presses("", posted);
        ShellHarness h(ShellOptions{}, nullptr, &presses);
        QWidget* window = showScreenRequest(h, "req-7");
        ASSERT_NE(window, nullptr) << "no request window showed";
        auto* control = window->findChild<QPushButton*>("allowControl");
        QPointer<QLabel> notice = window->findChild<QLabel*>("injectedPressNotice");
        ASSERT_TRUE(control && notice);
        int clicked = 0;
        QObject::connect(control, &QPushButton::clicked, control, [&] { ++clicked; });
        h.clock.advance(promptArmingDelay);

        c.posted(*posted, centreOf(control));
        if (c.tap) {
            control->setFocus();
            client.deviceKeyAt(kSpace, true);
            ASSERT_TRUE(pumpUntil([&] { return control->isDown(); })) << "the Space press did not reach the button";
            posted->key(49, false);
            std::this_thread::sleep_for(PostedPointer::onItsWay);
            client.deviceKeyAt(kSpace, false);
        } else if (c.byKey) {
            control->setFocus();
            client.deviceKey(kSpace);
        } else {
            client.deviceClick(centreOf(control));
        }
        ASSERT_TRUE(pumpUntil([&] { return clicked == 1; })) << "the press did not reach \"Allow control\"";
        pumpFor(200);
        if (c.grants) {
            EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-7 allowControl"}));
        } else {
            EXPECT_TRUE(h.core->calls.empty());
            EXPECT_TRUE(notice && notice->isVisible() &&
                        notice->text() == (c.controllers ? injectedPressNotice : remotePointerPressNotice))
                << "the window does not say why";
        }
    }
}

// Ann signed in, with Bo's invitation to the team Acme; in the team Design when `state` is ready.
SessionSnapshot signedIn(SessionState state) {
    SessionSnapshot s;
    s.state = state;
    s.connection = ConnectionState::online;
    s.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    s.invites = {{"t1", "Acme", std::string("Bo")}};
    if (state == SessionState::ready) s.team = Team{"t0", "Design"};
    return s;
}

// The popover's consent buttons take the same judgement: "Give control" for a watcher and "Join"
// for a team's invitation grant only through the person's own devices. (The accessibility bus's
// press is judged on its own the same way; its row stays with the request window.)
TEST_F(ConsentPressTable, ThePopoversGiveControlAndJoinTakeOnlyThePersonsPresses) {
    struct Button {
        const char* name;
        std::function<void(AppModel&)> setUp;
        const char* granted;  // the core's call when it grants
    };
    const Button buttons[] = {
        {"giveControl",
         [](AppModel& m) {
             m.session.snapshot.set(signedIn(SessionState::ready));
             HostingSnapshot hosting;
             hosting.watchers = {{"8", "Eve", false, false, false, false, false}};
             m.hosting.helper = ControlServiceState::ready;
             m.hosting.setSnapshot(hosting);
         },
         "setMayControl 8"},
        {"join", [](AppModel& m) { m.session.snapshot.set(signedIn(SessionState::noTeam)); }, "acceptInvite t1"},
    };
    for (const auto& button : buttons) {
        for (const auto& row : pressRows()) {
            if (std::strncmp(row.name, "AT-SPI", 6) == 0) continue;
            SCOPED_TRACE(std::string(button.name) + ": " + row.name);
            platform::X11PressSource presses;
            ShellHarness h(ShellOptions{}, nullptr, &presses);
            ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
            button.setUp(h.model());
            h.shell->popoverView()->refreshNow();
            h.shell->showPopover();
            QWidget* window = h.shell->popover();
            ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
            pumpFor(200);
            QPointer<QPushButton> control = h.shell->popoverView()->findChild<QPushButton*>(button.name);
            ASSERT_TRUE(control && control->isVisible());
            int clicked = 0;
            QObject::connect(control, &QPushButton::clicked, control, [&] { ++clicked; });
            window->activateWindow();
            ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
            h.core->calls.clear();

            AtspiPress unused;
            row.press(client, control, unused);
            ASSERT_TRUE(control) << "the button was made again under the press";
            ASSERT_TRUE(pumpUntil([&] { return clicked == row.reaches; })) << "the press did not reach the button";
            pumpFor(200);
            std::printf("%s, row \"%s\": %s\n", button.name, row.name, h.core->calls.empty() ? "refused" : "granted");
            EXPECT_EQ(h.core->calls, row.grants ? std::vector<std::string>{button.granted} : std::vector<std::string>{});
            // The popover says why, in the request window's words.
            QLabel* notice = h.shell->popoverView()->pressNotice();
            if (row.grants) {
                EXPECT_FALSE(notice->isVisible());
            } else {
                EXPECT_TRUE(notice->isVisible()) << "the popover does not say why";
                EXPECT_EQ(notice->text(), row.notice);
            }
        }
    }
}

// A tray host on the test's X server while it lives.
struct Trayer {
    pid_t pid = testing::shell::spawnTrayHost(XvfbAtspiEnvironment::display);
    ~Trayer() { testing::shell::stopChild(pid); }
    bool tookTheTray() const {
        Display* d = XOpenDisplay(XvfbAtspiEnvironment::display.c_str());
        if (d == nullptr) return false;
        const Atom tray = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
        const bool taken = pumpUntil([&] { return XGetSelectionOwner(d, tray) != 0; });
        XCloseDisplay(d);
        return taken;
    }
};

// The person's Space on "Join", where the popover's opening is to put the focus; `clicked` counts
// the button's clicks from here on, and what the core was asked is the caller's to judge.
void spaceOnJoinAsItOpened(Client& client, ShellHarness& h, const QPointer<QPushButton>& join, int& clicked) {
    ASSERT_TRUE(join);
    ASSERT_TRUE(pumpUntil([&] { return join && QApplication::focusWidget() == join; }))
        << "the popover did not open with the focus on \"Join\"";
    QObject::connect(join, &QPushButton::clicked, join, [&clicked] { ++clicked; });
    h.core->calls.clear();
    client.deviceKey(kSpace);
    ASSERT_TRUE(pumpUntil([&] { return clicked == 1; })) << "the person's Space did not reach \"Join\"";
    pumpFor(200);
}

// A click on the tray icon opens the popover, and its opening puts the focus on "Join" of a team's
// invitation: the person's Space there joins only where their own click opened the popover, not
// where a controller's did.
TEST_F(ConsentPressTable, FocusThePopoversOpeningPutsOnJoinIsThePersonsOnlyWhenTheirOwnClickOpenedIt) {
    if (!testing::shell::installed("trayer")) GTEST_SKIP() << "trayer is not installed: no tray icon to click";
    const Trayer trayer;
    ASSERT_TRUE(trayer.tookTheTray()) << "trayer did not take the tray";
    struct Opener {
        const char* name;
        bool byXTest;
        bool joins;
    };
    for (const auto& opener :
         {Opener{"XTEST click on the icon", true, false}, Opener{"Xvfb mouse click on the icon", false, true}}) {
        SCOPED_TRACE(opener.name);
        platform::X11PressSource presses;
        ShellHarness h(ShellOptions{}, nullptr, &presses);
        ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
        h.model().session.snapshot.set(signedIn(SessionState::noTeam));
        h.shell->popoverView()->refreshNow();
        QRect icon;
        ASSERT_TRUE(pumpUntil([&] {
            if (h.shell->tray() == nullptr) return false;
            icon = h.shell->tray()->geometry();
            return icon.isValid() && !icon.isEmpty() && QApplication::widgetAt(icon.center()) != nullptr;
        })) << "the icon never showed in the tray";
        ASSERT_FALSE(h.shell->popover()->isVisible());
        if (opener.byXTest) {
            client.xtestClick(icon.center());
        } else {
            client.deviceClick(icon.center());
        }
        QPointer<QPushButton> join = h.shell->popoverView()->findChild<QPushButton*>("join");
        int clicked = 0;
        ASSERT_NO_FATAL_FAILURE(spaceOnJoinAsItOpened(client, h, join, clicked));
        QLabel* notice = h.shell->popoverView()->pressNotice();
        if (opener.joins) {
            EXPECT_EQ(h.core->calls, (std::vector<std::string>{"acceptInvite t1"}));
            EXPECT_FALSE(notice->isVisible());
        } else {
            EXPECT_TRUE(h.core->calls.empty());
            EXPECT_TRUE(notice->isVisible() && notice->text() == remoteFocusPressNotice)
                << notice->text().toStdString();
        }
    }
}

// A later copy of the program, started while a controller is connected (from a terminal on this
// desktop, a launcher), opens the popover with the focus on "Join": that focus is the controller's,
// so the person's Space there does not join until their own Tab moves it; with no controller
// connected, their own launch keeps the focus theirs.
TEST_F(ConsentPressTable, ALaterCopysLaunchWhileAControllerIsConnectedPutsTheFocusOnJoinForTheController) {
    if (!testing::shell::installed("trayer")) GTEST_SKIP() << "trayer is not installed: no tray for the popover";
    // Up before the program starts: without a tray it would open its window at once.
    const Trayer trayer;
    ASSERT_TRUE(trayer.tookTheTray()) << "trayer did not take the tray";
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "a controller connected" : "no controller connected");
        testing::shell::TempFolder folder;
        platform::X11PressSource presses;
        presses.controllerConnected = [&] { return connected; };
        ShellHarness h(ShellOptions{{}, folder.path}, nullptr, &presses);
        ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
        h.model().session.snapshot.set(signedIn(SessionState::noTeam));
        h.shell->popoverView()->refreshNow();
        ASSERT_TRUE(pumpUntil([&] { return h.shell->trayShown() && h.shell->tray()->geometry().isValid(); }))
            << "the icon never showed in the tray";
        ASSERT_FALSE(h.shell->popover()->isVisible());
        // The later copy hands its (empty) arguments over and quits.
        std::atomic<int> forwarded{-1};
        std::thread later([&] {
            std::string why;
            forwarded = forwardToRunning(folder.path, {}, std::chrono::seconds(5), why) ? 1 : 0;
        });
        const bool answered = pumpUntil([&] { return forwarded.load() >= 0; }, 8000);
        later.join();
        ASSERT_TRUE(answered && forwarded == 1) << "the running copy did not read the later copy";
        QPointer<QPushButton> join = h.shell->popoverView()->findChild<QPushButton*>("join");
        int clicked = 0;
        ASSERT_NO_FATAL_FAILURE(spaceOnJoinAsItOpened(client, h, join, clicked));
        QLabel* notice = h.shell->popoverView()->pressNotice();
        if (!connected) {
            EXPECT_EQ(h.core->calls, (std::vector<std::string>{"acceptInvite t1"}));
            EXPECT_FALSE(notice->isVisible());
            continue;
        }
        EXPECT_TRUE(h.core->calls.empty());
        EXPECT_TRUE(notice->isVisible() && notice->text() == remoteFocusPressNotice) << notice->text().toStdString();
        // The person's own Tab away and back makes the focus theirs.
        client.deviceKey(kTab);
        ASSERT_TRUE(pumpUntil([&] { return join && QApplication::focusWidget() != join; }));
        client.deviceKey(kTab, kShiftL);
        ASSERT_TRUE(pumpUntil([&] { return join && QApplication::focusWidget() == join; }));
        client.deviceKey(kSpace);
        ASSERT_TRUE(pumpUntil([&] { return clicked == 2; })) << "the person's second Space did not reach \"Join\"";
        pumpFor(200);
        EXPECT_EQ(h.core->calls, (std::vector<std::string>{"acceptInvite t1"}));
    }
}

// A controller holds a button down (a drag in another program's window) and a key as a request
// window opens: the pointer's grab would send the person's first click to the dragged window. What
// the control service's injector holds is let go as the window opens, and the person's first
// click reaches it; the controller's input still moves the pointer after.
TEST_F(ConsentPressTable, WhatAControllerHoldsIsLetGoAsARequestWindowOpensAndThePersonsFirstClickReachesIt) {
    namespace x11t = ::testing::control::x11;
    using E = OrbenvaileHelperAPI::HelperInputEvent;
    const std::string& display = XvfbAtspiEnvironment::display;
    x11t::TestWindow dragged(display, 0, 0, 300, 300);
    x11::X11InputPoster poster(display);
    x11::X11DisplayGeometry geometry(display);
    x11::X11WindowQuery windows(display);
    InputInjector injector(poster, geometry, windows);
    const auto output = x11t::firstOutput(dragged.display());
    injector.post(E::Pointer{E::PointerPhase::move, std::nullopt, 0.1, 0.1, 1, 0}, output);
    injector.post(E::Pointer{E::PointerPhase::down, E::Button::left, 0.1, 0.1, 1, 0}, output);
    injector.post(E::Pointer{E::PointerPhase::move, E::Button::left, 0.15, 0.12, 1, 0}, output);
    injector.post(E::Key{56, true, true, 0}, output);  // Shift
    poster.sync();
    ASSERT_TRUE(dragged.waitFor([](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("button 1 down", 0) == 0; });
    })) << "the controller's press did not reach the dragged window";
    ASSERT_NE(x11t::pointerState(dragged.display()).mask & Button1Mask, 0u);

    platform::X11PressSource presses;
    ShellHarness h(ShellOptions{}, nullptr, &presses);
    h.core->onReleaseRemoteHeld = [&] {
        injector.releaseAll();
        poster.sync();
    };
    QWidget* window = showScreenRequest(h, "req-3");
    ASSERT_NE(window, nullptr) << "no request window showed";
    EXPECT_EQ(h.core->holds, (std::vector<std::string>{"releaseRemoteHeld"}));
    EXPECT_EQ(x11t::pointerState(dragged.display()).mask & (Button1Mask | ShiftMask), 0u)
        << "the controller's button or key is still down";
    EXPECT_FALSE(x11t::anyKeyDown(dragged.display()));
    auto* control = window->findChild<QPushButton*>("allowControl");
    ASSERT_NE(control, nullptr);
    h.clock.advance(promptArmingDelay);
    dragged.clear();

    client.deviceClick(centreOf(control));
    EXPECT_TRUE(pumpUntil([&] { return !h.core->calls.empty(); }))
        << "the person's first click did not reach the window";
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-3 allowControl"}));
    for (const auto& line : dragged.settle())
        EXPECT_FALSE(line.starts_with("button")) << "the dragged window got " << line;

    injector.post(E::Pointer{E::PointerPhase::move, std::nullopt, 0.05, 0.05, 1, 0}, output);
    poster.sync();
    EXPECT_NEAR(x11t::pointerState(dragged.display()).x, 51, 1) << "the controller's input no longer moves the pointer";
}

}  // namespace
}  // namespace Orbenvaile::shell
