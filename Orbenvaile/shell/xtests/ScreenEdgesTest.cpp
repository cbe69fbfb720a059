// The windows and pop-ups the program places, with the tray icon on each edge of the screen in
// turn: trayer is the panel, and the test keeps the desktop's work area (_NET_WORKAREA) free of it
// as a window manager would. None may reach outside the available part of its screen, and none
// may show a text cut off. Pictures of the whole screen are kept in $ORBENVAILE_SHOTS when set,
// else beside the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QSet>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "Orbenvaile/updater/qt/UpdateViews.hpp"
#include "XvfbApp.hpp"
#include "testing/shell/Process.hpp"
#include "testing/shell/WindowChecks.hpp"
#include "testing/shell/WorkArea.hpp"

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

// Sets (or, with an empty area, removes) the free area of the test's screen.
void setWorkArea(const QRect& area) { ::testing::shell::setWorkArea(EdgesEnvironment::display, area); }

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
// whole. A window still being laid out or placed (a loaded machine takes its time) is waited for,
// within the pump's bound, before it is judged.
void expectInside(const std::string& what, const QWidget* window = nullptr) {
    pumpUntil([window] {
        return testing::shell::windowsOutsideTheirScreens().empty() &&
               (window == nullptr || testing::shell::cutTexts(*window).empty());
    });
    for (const auto& o : testing::shell::windowsOutsideTheirScreens()) ADD_FAILURE() << what << ": " << o;
    if (window != nullptr)
        for (const auto& cut : testing::shell::cutTexts(*window)) ADD_FAILURE() << what << ": text cut off: " << cut;
}

// The menu `open` shows with its own loop (a menu button's), checked and pictured while it is up,
// then closed.
void checkMenuWhileOpen(const std::string& what, const std::string& shot, const std::function<void()>& open) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || seen) return;
        seen = true;
        poll.stop();
        pumpFor(200);
        expectInside(what, menu);
        shootScreen(shot);
        menu->close();
    });
    poll.start();
    open();
    ASSERT_TRUE(pumpUntil([&] { return seen && QApplication::activePopupWidget() == nullptr; }))
        << what << " never opened";
}

// Moves the top-level `window` (its frame) into the corner of the screen's free part beside the
// panel on `edge`, where a person may leave it and its menus open nearest that edge.
void moveBesideThePanel(QWidget& window, const std::string& edge, const QRect& area) {
    const QSize frame = window.frameGeometry().size();
    QPoint at(area.right() + 1 - frame.width(), area.top());  // top right: beside a top or right panel
    if (edge == "bottom") at.setY(area.bottom() + 1 - frame.height());
    if (edge == "left") at.setX(area.left());
    window.move(at);
    pumpFor(100);
}

// Opens the settings window from the tray's menu; null when it does not show.
QWidget* openSettingsFromTheMenu(ShellHarness& h) {
    for (QAction* a : h.shell->trayMenu()->actions())
        if (a->text() == "Settings…") a->trigger();
    QWidget* settings = h.shell->settingsWindow();
    if (settings == nullptr || !pumpUntil([&] { return settings->isVisible(); })) return nullptr;
    pumpFor(200);
    return settings;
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
        ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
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

    // The popover's own sheets: a failure's alert, and the missed calls.
    h.model().call.failureMessage.set(std::string("Bo Berg did not answer. The call was not connected."));
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popoverView()->alert() != nullptr; })) << "no alert";
    pumpFor(200);
    expectInside("the popover's alert", h.shell->popover());
    shootScreen("edge-" + edge_ + "-popover-alert");
    h.model().call.failureMessage.set(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popoverView()->alert() == nullptr; }));
    const WallTime now(std::chrono::milliseconds(h.clock.wallMs()));
    h.model().call.addMissedCall({"m1", "bo", "Bo Berg", now - std::chrono::minutes(3), false});
    pumpFor(100);
    auto* missed = h.shell->popoverView()->findChild<QAbstractButton*>("clock.arrow.circlepath");
    ASSERT_NE(missed, nullptr);
    missed->click();
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popoverView()->missedCallsSheet() != nullptr; })) << "no sheet";
    pumpFor(200);
    expectInside("the missed calls", h.shell->popover());
    shootScreen("edge-" + edge_ + "-popover-missed-calls");
    for (auto* b : h.shell->popoverView()->missedCallsSheet()->findChildren<QAbstractButton*>())
        if (b->text() == "Close") b->click();
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popoverView()->missedCallsSheet() == nullptr; }));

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
    QWidget* settings = openSettingsFromTheMenu(h);
    ASSERT_NE(settings, nullptr) << "the settings window did not show";
    expectInside("the settings window", settings);
    settings->close();
}

// The tray's own menu, opened with the right button on the icon in the panel; the settings
// window's menu of a colleague's role, with the window beside the panel.
TEST_P(ScreenEdgesTest, TheTrayMenuAndTheRoleMenuStayInsideTheScreen) {
    ShellHarness h;
    openPopoverAtTheIcon(h);
    h.shell->hidePopover();
    QWidget* icon = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys") && w->isVisible()) icon = w;
    ASSERT_NE(icon, nullptr) << "no tray icon window";
    checkMenuWhileOpen("the tray menu", "edge-" + edge_ + "-tray-menu", [&] {
        const QPointF local(icon->width() / 2.0, icon->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, local, icon->mapToGlobal(local), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(icon, &press);
    });

    SessionSnapshot session = h.model().session.snapshot.get();
    session.members = {{"me", "ann@example.com", "Ann Lee", TeamRole::admin, std::nullopt},
                       {"uid-bo", "bo@example.com", "Bo Berg", TeamRole::member, std::nullopt}};
    h.model().session.snapshot.set(session);
    QWidget* settings = openSettingsFromTheMenu(h);
    ASSERT_NE(settings, nullptr) << "the settings window did not show";
    moveBesideThePanel(*settings, edge_, workArea(edge_));
    QToolButton* role = nullptr;
    for (auto* b : settings->findChildren<QToolButton*>())
        if (b->accessibleName() == "Role of Bo Berg: Member") role = b;
    ASSERT_NE(role, nullptr) << "no role menu for Bo";
    ASSERT_TRUE(pumpUntil([&] { return role->isVisible(); }));
    checkMenuWhileOpen("the role menu", "edge-" + edge_ + "-role-menu", [&] { role->showMenu(); });
    settings->close();
}

// The program's notices and questions: that the settings were reset (with where the old file is),
// and a link's question before it calls someone.
TEST_P(ScreenEdgesTest, TheNoticeAndTheQuestionStayInsideTheScreen) {
    testing::shell::TempFolder t;
    const auto file = t.path / "a-settings-folder-with-a-long-name" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{not json";
    ShellHarness h(ShellOptions{}, nullptr, nullptr, file);
    openPopoverAtTheIcon(h);
    h.shell->hidePopover();
    const auto shownBox = [](const QString& starts) -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text().startsWith(starts)) return b;
        return nullptr;
    };
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (notice = shownBox("Your settings could not be read")) != nullptr; }))
        << "no notice that the settings were reset";
    pumpFor(200);
    expectInside("the settings notice", notice);
    shootScreen("edge-" + edge_ + "-settings-notice");
    notice->close();

    h.core->linkAnswer = LinkProposal{person("bo", "Bo Berg", true), true};
    h.shell->openLinks({"orbenvaile://call?who=bo"});
    QMessageBox* question = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (question = shownBox("Call Bo Berg?")) != nullptr; })) << "no question";
    pumpFor(200);
    expectInside("the link's question", question);
    shootScreen("edge-" + edge_ + "-link-question");
    for (QAbstractButton* b : question->buttons())
        if (b->text() == "Cancel") b->click();
    ASSERT_TRUE(pumpUntil([&] { return !h.model().linkPromptPending; })) << "the question never ended";
}

// Without a tray the popover is the main window, with its menu bar; its menu opens inside too.
TEST_P(ScreenEdgesTest, WithoutATrayTheMainWindowAndItsMenuStayInsideTheScreen) {
    ShellOptions options;
    options.useTray = false;
    ShellHarness h(options);
    ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
    signedInWithATeam(h.model());
    QWidget* window = h.shell->popover();
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); })) << "no main window";
    pumpFor(200);
    expectInside("the main window", window);
    QMenuBar* bar = h.shell->menuBar();
    ASSERT_TRUE(bar != nullptr && bar->isVisible());
    QAction* first = bar->actions().value(0);
    ASSERT_TRUE(first != nullptr && first->menu() != nullptr);
    checkMenuWhileOpen("the main window's menu", "edge-" + edge_ + "-main-window-menu", [&] {
        bar->setActiveAction(first);
        // The bar's menu runs on the bar's own turns: wait here for it to close.
        pumpUntil([&] { return QApplication::activePopupWidget() == nullptr && !first->menu()->isVisible(); });
    });
}

// The updater's own windows: an update offered, one to fetch by hand, a failed check.
TEST_P(ScreenEdgesTest, TheUpdatersWindowsStayInsideTheScreen) {
    updater::qt::QtUpdatePrompts prompts("1.0", [](const std::string&) {});
    updater::UpdateItem item;
    item.version = "784";
    item.displayVersion = "1.1";
    item.page = "https://example.com/releases/1.1";
    const struct {
        const char* what;
        std::function<void()> open;
    } windows[] = {
        {"offer", [&] { prompts.offer(item, [](bool) {}); }},
        {"elsewhere", [&] { prompts.elsewhere(item); }},
        {"failed", [&] { prompts.finished(updater::UpdateError{updater::UpdateError::feedNotSigned, "The update feed is not signed."}); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        const QWidgetList before = QApplication::topLevelWidgets();
        w.open();
        QWidget* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->isVisible() && !before.contains(t) && qobject_cast<QMessageBox*>(t)) box = t;
            return box != nullptr;
        })) << "no window";
        pumpFor(200);
        expectInside(std::string("the updater's ") + w.what, box);
        shootScreen("edge-" + edge_ + "-update-" + w.what);
        box->close();
        delete box;
    }
}

// The settings window's sheets (a password, the licences) and its confirmation (deleting the
// account), with the window beside the panel; the camera bubbles of a call.
TEST_P(ScreenEdgesTest, TheSettingsSheetsTheConfirmationAndTheCameraBubblesStayInsideTheScreen) {
    ShellHarness h;
    openPopoverAtTheIcon(h);
    h.shell->hidePopover();
    h.model().hosting.helper = ControlServiceState::ready;
    QWidget* settings = openSettingsFromTheMenu(h);
    ASSERT_NE(settings, nullptr) << "the settings window did not show";
    moveBesideThePanel(*settings, edge_, workArea(edge_));
    const auto button = [&](const QString& name) -> QAbstractButton* {
        for (auto* b : settings->findChildren<QAbstractButton*>())
            if (b->accessibleName() == name && b->isEnabled()) return b;
        return nullptr;
    };
    const auto sheet = [&](const char* what, const std::string& shot, QAbstractButton* opens) {
        ASSERT_NE(opens, nullptr) << "nothing opens " << what;
        const QWidgetList shown = QApplication::topLevelWidgets();
        const QSet<QWidget*> before(shown.begin(), shown.end());
        opens->click();
        QWidget* opened = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !before.contains(w) && w->parentWidget() == settings) opened = w;
            return opened != nullptr;
        })) << "no " << what;
        pumpFor(200);
        expectInside(what, opened);
        shootScreen("edge-" + edge_ + "-" + shot);
        opened->close();
        pumpFor(100);
    };
    sheet("the password sheet", "settings-password", button("Own-devices password: Set…"));
    sheet("the licences sheet", "settings-licences", button("Open-source licences…"));

    // The confirmation waits in a loop of its own: it is looked at while up.
    bool seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr || box->objectName() != "deleteAccountConfirmation" || seen) return;
        seen = true;
        poll.stop();
        pumpFor(200);
        expectInside("the delete-account confirmation", box);
        shootScreen("edge-" + edge_ + "-delete-account");
        box->close();
    });
    poll.start();
    QAbstractButton* remove = button("Delete account…");
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_TRUE(seen) << "no delete-account confirmation";
    settings->close();

    auto presenter = h.model().presenter.lock();
    ASSERT_NE(presenter, nullptr);
    presenter->showCameras({{"self", "Ann Lee", true}, {"bo", "Bo Berg", false}});
    pumpFor(300);
    for (const auto& o : testing::shell::windowsOutsideTheirScreens()) ADD_FAILURE() << "the camera bubbles: " << o;
    shootScreen("edge-" + edge_ + "-camera-bubbles");
    presenter->showCameras({});
}

// A colleague's screen in its viewer window: the window, its mode menu (the window beside the
// panel), the password sheet; and, while someone controls this computer, the control banner.
TEST_P(ScreenEdgesTest, TheViewerWindowItsMenuItsSheetAndTheControlBannerStayInsideTheScreen) {
    ShellHarness h;
    openPopoverAtTheIcon(h);
    h.shell->hidePopover();
    ViewerSession session;
    session.id = "s1";
    session.name = "Bo Berg";
    session.kind = ViewerKind::ownMac;
    h.model().viewing.setSessions({session});
    h.shell->screenWindows().show("s1");
    QWidget* viewer = h.shell->screenWindows().window("s1");
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return viewer->isVisible(); }));
    pumpFor(200);
    expectInside("the viewer window while it waits", viewer);
    shootScreen("edge-" + edge_ + "-viewer-waiting");
    session.connected = true;
    h.model().viewing.setSessions({session});
    pumpFor(200);
    expectInside("the viewer window", viewer);
    moveBesideThePanel(*viewer, edge_, workArea(edge_));
    auto* view = viewer->findChild<screen_share::ScreenShareView*>();
    ASSERT_NE(view, nullptr);
    checkMenuWhileOpen("the viewer's mode menu", "edge-" + edge_ + "-viewer-mode-menu",
                       [&] { view->modeButton()->showMenu(); });

    session.asksPassword = true;
    h.model().viewing.setSessions({session});
    ASSERT_TRUE(pumpUntil([&] { return view->passwordSheet()->isVisible(); })) << "no password sheet";
    pumpFor(200);
    expectInside("the password sheet", view->passwordSheet());
    shootScreen("edge-" + edge_ + "-viewer-password");
    view->passwordSheet()->hide();
    h.shell->screenWindows().close("s1");

    h.controlledByBob();
    ASSERT_TRUE(pumpUntil([&] { return !h.shell->indicatorPanels().panels().empty(); })) << "no control banner";
    pumpFor(200);
    for (const auto& panel : h.shell->indicatorPanels().panels())
        if (panel) expectInside("the control banner", panel);
    shootScreen("edge-" + edge_ + "-control-banner");
    h.model().hosting.setSnapshot({});
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& panel : h.shell->indicatorPanels().panels())
            if (panel) return false;
        return true;
    }));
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
    expectInside("the sharing options menu", shownWindow("sharingOptions"));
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
