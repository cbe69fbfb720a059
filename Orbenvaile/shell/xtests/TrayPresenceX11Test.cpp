// The tray's coming and going as the running program hears it, on an X server and a session bus of
// the test's own: a tray selection owned and given up on X, a status-notifier watcher's name taken
// and dropped on the bus. Each is told by an event; nothing asks again on a timer.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <memory>
#include <string>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/shell/TrayPresence.hpp"
#include "testing/atspi/TrayHost.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>

namespace Orbenvaile::shell {
namespace {

class TrayEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;
    static inline std::string display;
    static inline testing::shell::PrivateBus* bus = nullptr;

    void SetUp() override {
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(640, 480, why);
        if (!xvfb_) {
            skipWhy = "no X server: " + why;
            return;
        }
        display = xvfb_->display();
        bus_ = std::make_unique<testing::shell::PrivateBus>();
        if (!bus_->up()) {
            skipWhy = "dbus-daemon is not installed or did not come up";
            return;
        }
        bus = bus_.get();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toStdString().c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
        // Qt settles once per process whether it uses the bus's tray at all: as on a desktop whose
        // panel was up before the program, a host is there at its first look.
        testing::atspi::TrayHost host(*bus_);
        if (!host.up()) {
            skipWhy = "the stand-in tray host could not take its name";
            return;
        }
        if (!QSystemTrayIcon::isSystemTrayAvailable()) skipWhy = "Qt does not take the bus's tray here";
    }
    void TearDown() override {
        app_.reset();
        bus = nullptr;
        bus_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    std::unique_ptr<QApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new TrayEnvironment);

// An X tray host as far as its presence goes: a client owning the tray selection, announcing it
// to the root window as a manager selection's new owner does; it ends as its client does.
class XTrayOwner {
public:
    XTrayOwner() : d_(XOpenDisplay(TrayEnvironment::display.c_str())) {
        if (!d_) return;
        const Window root = DefaultRootWindow(d_);
        const Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
        const Window w = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d_, selection, w, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = root;
        e.xclient.message_type = XInternAtom(d_, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = static_cast<long>(selection);
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(d_, root, False, StructureNotifyMask, &e);
        XSync(d_, False);
        owns_ = XGetSelectionOwner(d_, selection) == w;
    }
    ~XTrayOwner() {
        if (d_) XCloseDisplay(d_);
    }
    bool owns() const { return owns_; }

private:
    Display* d_;
    bool owns_ = false;
};

class TrayPresenceX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TrayEnvironment::skipWhy.empty()) GTEST_SKIP() << TrayEnvironment::skipWhy;
        presence_ = std::make_unique<QtTrayPresence>();
        presence_->changed = [this] { ++changes_; };
    }
    // Waits for the `n`th word of a change.
    bool toldTimes(int n) {
        return pumpUntil([&] { return changes_ >= n; }, 10000);
    }
    // Nothing of the presence's waits on a timer: it hears, it never asks again by itself.
    bool keepsNoTimer() const { return QAbstractEventDispatcher::instance()->registeredTimers(presence_.get()).isEmpty(); }

    std::unique_ptr<QtTrayPresence> presence_;
    int changes_ = 0;
};

TEST_F(TrayPresenceX11, AnXTrayComingAndGoingIsTold) {
    ASSERT_TRUE(presence_->followsX11());
    EXPECT_FALSE(presence_->available());
    EXPECT_TRUE(keepsNoTimer());
    auto tray = std::make_unique<XTrayOwner>();
    ASSERT_TRUE(tray->owns()) << "the test's tray did not get the selection";
    ASSERT_TRUE(toldTimes(1)) << "no word of the X tray's coming";
    EXPECT_TRUE(presence_->available());
    // Its end, with its client: the owner's window goes with it.
    tray.reset();
    ASSERT_TRUE(toldTimes(2)) << "no word of the X tray's going";
    EXPECT_FALSE(presence_->available());
    // A second host later is told as well.
    tray = std::make_unique<XTrayOwner>();
    ASSERT_TRUE(toldTimes(3)) << "no word of the second X tray";
    EXPECT_TRUE(presence_->available());
    tray.reset();
    ASSERT_TRUE(toldTimes(4)) << "no word of the second X tray's going";
    EXPECT_FALSE(presence_->available());
    EXPECT_TRUE(keepsNoTimer());
}

TEST_F(TrayPresenceX11, AStatusNotifierHostComingAndGoingIsTold) {
    ASSERT_TRUE(presence_->followsBus());
    EXPECT_FALSE(presence_->available());
    auto host = std::make_unique<testing::atspi::TrayHost>(*TrayEnvironment::bus);
    ASSERT_TRUE(host->up());
    ASSERT_TRUE(toldTimes(1)) << "no word of the watcher's name taken";
    EXPECT_TRUE(presence_->available());
    host.reset();
    ASSERT_TRUE(toldTimes(2)) << "no word of the watcher's name dropped";
    EXPECT_FALSE(presence_->available());
    EXPECT_TRUE(keepsNoTimer());
}

TEST_F(TrayPresenceX11, EitherHostKeepsTheTray) {
    auto host = std::make_unique<testing::atspi::TrayHost>(*TrayEnvironment::bus);
    ASSERT_TRUE(host->up());
    ASSERT_TRUE(toldTimes(1)) << "no word of the watcher's name taken";
    auto tray = std::make_unique<XTrayOwner>();
    ASSERT_TRUE(tray->owns());
    ASSERT_TRUE(toldTimes(2)) << "no word of the X tray's coming";
    EXPECT_TRUE(presence_->available());
    host.reset();
    ASSERT_TRUE(toldTimes(3)) << "no word of the watcher's name dropped";
    EXPECT_TRUE(presence_->available()) << "the X tray is still there";
    tray.reset();
    ASSERT_TRUE(toldTimes(4)) << "no word of the X tray's going";
    EXPECT_FALSE(presence_->available());
}

}  // namespace
}  // namespace Orbenvaile::shell
