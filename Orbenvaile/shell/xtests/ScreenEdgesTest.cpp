// The windows and pop-ups the program places, with the tray icon on each edge of the screen in
// turn: trayer is the panel, and the test keeps the desktop's work area (_NET_WORKAREA) free of it
// as a window manager would. None may reach outside the available part of its screen, and none
// may show a text cut off. Pictures of the whole screen are kept in $ORBENVAILE_SHOTS when set,
// else beside the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <filesystem>

#include "../tests/ShellHarness.hpp"
#include "XvfbApp.hpp"
#include "testing/shell/Process.hpp"
#include "testing/shell/WindowChecks.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Orbenvaile::shell {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPanel = 24;

class EdgesEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;
    static inline std::string display;

    void SetUp() override {
        if (!x_.startServer(kWidth, kHeight, skipWhy)) return;
        display = x_.display();
        if (!testing::shell::installed("trayer")) {
            skipWhy = "trayer is not installed: no tray to put on the screen's edges";
            return;
        }
        x_.startApplication();
    }
    void TearDown() override { x_.stop(); }

private:
    XvfbApp x_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EdgesEnvironment);

// The work area a desktop leaves beside a panel on `edge`.
QRect workArea(const std::string& edge) {
    if (edge == "top") return {0, kPanel, kWidth, kHeight - kPanel};
    if (edge == "bottom") return {0, 0, kWidth, kHeight - kPanel};
    if (edge == "left") return {kPanel, 0, kWidth - kPanel, kHeight};
    return {0, 0, kWidth - kPanel, kHeight};
}

// Sets (or, with an empty area, removes) the root window's _NET_WORKAREA, as a window manager does.
void setWorkArea(const QRect& area) {
    Display* d = XOpenDisplay(EdgesEnvironment::display.c_str());
    if (d == nullptr) return;
    const Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
    if (area.isEmpty()) {
        XDeleteProperty(d, DefaultRootWindow(d), workarea);
    } else {
        const long value[4] = {area.x(), area.y(), area.width(), area.height()};
        XChangeProperty(d, DefaultRootWindow(d), workarea, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), 4);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

bool trayTaken() {
    Display* d = XOpenDisplay(EdgesEnvironment::display.c_str());
    if (d == nullptr) return false;
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    bool taken = false;
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = XGetSelectionOwner(d, selection) != 0;
        if (!taken) ::usleep(10000);
    }
    XCloseDisplay(d);
    return taken;
}

std::string shotPath(const std::string& name) {
    const char* folder = std::getenv("ORBENVAILE_SHOTS");
    const std::string dir = folder != nullptr && *folder != '\0' ? folder : ORBENVAILE_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

void shootScreen(const std::string& name) {
    pumpFor(300);
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_NE(s, nullptr);
    const QString file = QString::fromStdString(shotPath(name));
    ASSERT_TRUE(s->grabWindow(0, 0, 0, kWidth, kHeight).save(file)) << file.toStdString();
}

// The shown top-level window with this object name.
QWidget* shownWindow(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Every window of the application lies inside its screen; `window`, when given, shows its texts
// whole.
void expectInside(const std::string& what, const QWidget* window = nullptr) {
    for (const auto& o : testing::shell::windowsOutsideTheirScreens()) ADD_FAILURE() << what << ": " << o;
    if (window != nullptr)
        for (const auto& cut : testing::shell::cutTexts(*window)) ADD_FAILURE() << what << ": text cut off: " << cut;
}

Person person(const char* id, const char* name, bool online) {
    Person p;
    p.id = id;
    p.name = name;
    p.isOnline = online;
    p.uid = std::string("uid-") + id;
    return p;
}

void signedInWithATeam(AppModel& model) {
    SessionSnapshot session;
    session.state = SessionState::ready;
    session.connection = ConnectionState::online;
    session.account = Account{"me", "Ann Lee", "ann@example.com", std::nullopt, SignInProvider::apple};
    session.team = Team{"t0", "Design"};
    session.role = TeamRole::admin;
    model.session.snapshot.set(session);
    model.people.all.set({person("bo", "Bo Berg", true), person("di", "Di Dahl", false)});
}

class ScreenEdgesTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!EdgesEnvironment::skipWhy.empty()) GTEST_SKIP() << EdgesEnvironment::skipWhy;
        edge_ = GetParam();
        trayer_ = testing::shell::spawnTrayHost(EdgesEnvironment::display, edge_);
        ASSERT_TRUE(trayTaken()) << "trayer did not take the tray";
        setWorkArea(workArea(edge_));
        ASSERT_TRUE(pumpUntil([&] {
            const QScreen* s = QGuiApplication::primaryScreen();
            return s != nullptr && s->availableGeometry() == workArea(edge_);
        })) << "the screen's available geometry never left the panel out";
    }
    void TearDown() override {
        testing::shell::stopChild(trayer_);
        setWorkArea({});
    }

    // A shell whose tray icon sits in the panel, with its popover open at the icon.
    void openPopoverAtTheIcon(ShellHarness& h) {
        h.shell->launch();
        ASSERT_NE(h.shell->tray(), nullptr);
        QRect last;
        int steady = 0;
        ASSERT_TRUE(pumpUntil([&] {
            const QRect g = h.shell->tray()->geometry();
            steady = g.isValid() && !g.isEmpty() && g == last ? steady + 1 : 0;
            last = g;
            if (steady < 10) pumpFor(20);
            return steady >= 10;
        })) << "the icon never settled in the tray";
        signedInWithATeam(h.model());
        h.clock.runPending();
        h.shell->showPopover();
        ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }));
        pumpFor(200);
    }

    std::string edge_;
    pid_t trayer_ = -1;
};

TEST_P(ScreenEdgesTest, ThePopoverTheGuestCodeAndTheWindowsStayInsideTheScreen) {
    ShellHarness h;
    openPopoverAtTheIcon(h);
    expectInside("the popover", h.shell->popover());

    // The guest code pop-up opens at its button, which sits at the popover's right.
    h.model().hosting.guestCode.set(std::string("2p94-847s"));
    auto* invite = h.shell->popover()->findChild<QAbstractButton*>("person.badge.key");
    ASSERT_NE(invite, nullptr);
    invite->click();
    ASSERT_TRUE(pumpUntil([] { return shownWindow("guestInvite") != nullptr; })) << "no guest code pop-up";
    QWidget* guest = shownWindow("guestInvite");
    pumpFor(200);
    auto* code = guest->findChild<QLabel*>("code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), "2p94-847s");
    expectInside("the guest code pop-up", guest);
    shootScreen("edge-" + edge_ + "-guest-code");
    guest->close();
    pumpFor(100);

    // An incoming request, centred on the screen's free part.
    IncomingCall request;
    request.id = "req-1";
    request.caller.name = "Bo Berg";
    request.caller.email = "bo@example.com";
    request.kind = IncomingKind::screenRequest;
    h.model().call.setRinging(request);
    ASSERT_NE(h.shell->incomingWindows().current(), nullptr);
    pumpFor(200);
    expectInside("the incoming request", h.shell->incomingWindows().current());

    // The settings window, from the tray's menu.
    for (QAction* a : h.shell->trayMenu()->actions())
        if (a->text() == "Settings…") a->trigger();
    ASSERT_NE(h.shell->settingsWindow(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return h.shell->settingsWindow()->isVisible(); }));
    pumpFor(200);
    expectInside("the settings window");
    h.shell->settingsWindow()->close();
}

// Sharing in a call, watched by a colleague: the popover shows every control, and the sharing
// options menu and the preview window open inside the screen.
TEST_P(ScreenEdgesTest, SharingInACallTheMenuAndThePreviewStayInsideTheScreen) {
    ShellHarness h;
    openPopoverAtTheIcon(h);
    HostingSnapshot hosting;
    hosting.watchers.push_back({"7", "Eve Evans", false, false, false, false, false});
    h.model().hosting.setSnapshot(hosting);
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    call.isSharingScreen = true;
    h.model().call.setSnapshot(call);
    h.clock.runPending();
    pumpFor(300);
    expectInside("the popover in a call", h.shell->popover());

    auto* options = h.shell->popover()->findChild<QAbstractButton*>("chevron.down");
    ASSERT_NE(options, nullptr);
    options->click();
    ASSERT_TRUE(pumpUntil([] { return shownWindow("sharingOptions") != nullptr; })) << "no sharing options menu";
    pumpFor(200);
    expectInside("the sharing options menu");
    shootScreen("edge-" + edge_ + "-sharing-options");
    shownWindow("sharingOptions")->close();
    pumpFor(100);

    auto presenter = h.model().presenter.lock();
    ASSERT_NE(presenter, nullptr);
    presenter->showLocalPreview();
    ASSERT_TRUE(pumpUntil([] { return shownWindow("previewWindow") != nullptr; })) << "no preview window";
    pumpFor(200);
    expectInside("the preview window", shownWindow("previewWindow"));
    shootScreen("edge-" + edge_ + "-preview");
    shownWindow("previewWindow")->close();
}

INSTANTIATE_TEST_SUITE_P(TrayOnEachEdge, ScreenEdgesTest, ::testing::Values("top", "bottom", "left", "right"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace Orbenvaile::shell
