// The popover's screens over an application model on fakes: the screen follows the session, each
// control reaches its facade operation through the part models, and failures show where they belong.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaEnum>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "Orbenvaile/main_window/GuestInviteView.hpp"
#include "Orbenvaile/main_window/PopoverScreens.hpp"
#include "Shots.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/shell/Fakes.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"

namespace Orbenvaile::main_window {
namespace {

using dispatch::Async;

// The facade of this build, writing down the operations the popover's controls reach; a failure
// set for an operation is thrown by it.
struct RecordingFacade final : ::testing::shell::IdleCore {
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;

    Async<> note(std::string what) {
        const auto name = what.substr(0, what.find(' '));
        calls.push_back(std::move(what));
        if (auto it = failures.find(name); it != failures.end()) throw CoreError::other(it->second);
        co_return;
    }
    Async<> signIn(SignInCredential c) override {
        return note(std::string("signIn ") + (c.provider == SignInProvider::google ? "google" : "apple"));
    }
    Async<> signOut() override { return note("signOut"); }
    Async<> createTeam(std::string name) override { return note("createTeam " + name); }
    Async<> acceptInvite(std::string teamID) override { return note("acceptInvite " + teamID); }
    Async<> declineInvite(std::string teamID) override { return note("declineInvite " + teamID); }
    Async<> viewMac(std::string id) override { return note("viewMac " + id); }
    Async<> cancelScreenRequest() override { return note("cancelScreenRequest"); }
    Async<> stopViewing(std::string id) override { return note("stopViewing " + id); }
    Async<> call(std::string id, bool share) override { return note("call " + id + (share ? " share" : "")); }
    Async<> joinCall(std::string callID) override { return note("joinCall " + callID); }
    Async<> shareScreenInCall(bool share) override { return note(std::string("shareScreenInCall ") + (share ? "on" : "off")); }
    Async<> setCamera(bool on) override { return note(std::string("setCamera ") + (on ? "on" : "off")); }
    Async<> setMayControl(std::string watcher, bool allowed) override {
        return note("setMayControl " + watcher + (allowed ? " yes" : " no"));
    }
    Async<> hostingWatcherAction(std::string id) override { return note("stopWatcher " + id); }
    Async<std::string> newGuestCode() override {
        calls.push_back("newGuestCode");
        co_return "abc-123";
    }
    void hangUp() override { calls.push_back("hangUp"); }
    void setMuted(bool muted) override { calls.push_back(std::string("setMuted ") + (muted ? "on" : "off")); }
    void publishCall() override {}
    void closeHostedViewers(const std::string&) override { calls.push_back("closeHostedViewers"); }
};

struct Sheets final : SignInProviding {
    Async<SignInCredential> signInWithApple() override { co_return credential(SignInProvider::apple); }
    Async<SignInCredential> signInWithGoogle() override { co_return credential(SignInProvider::google); }
    static SignInCredential credential(SignInProvider provider) {
        SignInCredential c;
        c.provider = provider;
        c.idToken = "t";
        return c;
    }
};

// The application model over the recording facade on a manual clock.
struct Graph {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "main"});
    // The test's thread plays the main executor's, as it runs that executor's work.
    dispatch::OnManualExecutor onMain{*main};
    dispatch::StderrLogSink log;
    OrbenvaileEngine::platform::UserDefaults defaults;
    ::testing::shell::FakePower power;
    ::testing::shell::FakeLoginItem openAtLogin, relaunch;
    ::testing::shell::FakePermissions permissions;
    ::testing::shell::FakeAudio audio;
    ::testing::shell::FakeCameras cameras;
    ::testing::shell::FakeScreens screens;
    ::testing::shell::NoAlerts alerts;
    std::shared_ptr<RecordingFacade> core = std::make_shared<RecordingFacade>();
    std::shared_ptr<AppModel> model = AppModel::make(AppModelDeps{
        core, std::make_shared<Sheets>(), nullptr, *main, clock, log, defaults, power, alerts,
        SettingsSystem{openAtLogin, relaunch, permissions, audio, cameras, screens}});

    // Runs the queued jobs and the popover's pending redraw.
    void settle(PopoverScreens& screens) {
        for (int i = 0; i < 5; ++i) {
            clock.runPending();
            QCoreApplication::processEvents();
        }
        screens.refreshNow();
    }
};

Person person(const char* id, const char* name, bool online, std::optional<std::string> uid = std::nullopt) {
    Person p;
    p.id = id;
    p.name = name;
    p.isOnline = online;
    p.uid = uid ? uid : std::optional<std::string>(std::string("uid-") + id);
    return p;
}

SessionSnapshot sessionIn(SessionState state) {
    SessionSnapshot s;
    s.state = state;
    s.connection = ConnectionState::online;
    s.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    s.canCreateTeam = true;
    s.invites = {{"t1", "Acme", std::string("Bo")}};
    if (state == SessionState::ready) {
        s.team = Team{"t0", "Design"};
        s.role = TeamRole::admin;
    }
    return s;
}

// A team with Bo (online), Cy (in another call), Di (offline) and the account's other Mac.
void seedPeople(AppModel& model) {
    Person cy = person("cy", "Cy", true);
    cy.callID = "c9";
    Person studio = person("studio", "Ann", true, std::string("me"));
    studio.deviceName = "Studio";
    model.people.all.set({person("bo", "Bo", true), cy, person("di", "Di", false), studio});
}

class PopoverScreensTest : public OffscreenWidgetsTest {
protected:
    static QString labelText(QWidget* w, const char* name) {
        auto* l = w ? w->findChild<QLabel*>(name) : nullptr;
        return l ? l->text() : QString("<none>");
    }
};

TEST_F(PopoverScreensTest, TheScreenFollowsTheSessionState) {
    Graph g;
    seedPeople(*g.model);
    PopoverScreens screens(g.model);
    screens.show();
    struct Row {
        SessionState state;
        PopoverScreen screen;
        const char* widget;
        const char* shot;
    };
    const Row rows[] = {
        {SessionState::restoring, PopoverScreen::login, "login", nullptr},
        {SessionState::signedOut, PopoverScreen::login, "login", "popover-sign-in.png"},
        {SessionState::signingIn, PopoverScreen::login, "login", nullptr},
        {SessionState::noTeam, PopoverScreen::company, "company", "popover-team-welcome.png"},
        {SessionState::ready, PopoverScreen::main, "main", "popover-main.png"},
        {SessionState::signedOut, PopoverScreen::login, "login", nullptr},
    };
    for (const auto& r : rows) {
        g.model->session.snapshot.set(sessionIn(r.state));
        QCoreApplication::processEvents();  // the redraw lands on the next turn of the loop
        EXPECT_EQ(screens.screen(), r.screen) << static_cast<int>(r.state);
        ASSERT_NE(screens.current(), nullptr);
        EXPECT_EQ(screens.current()->objectName(), r.widget);
        EXPECT_EQ(screens.current()->size(), QSize(470, 540));
        if (r.shot) shootWidget(screens, r.shot);
    }
    // What an assistive technology finds by name on each screen.
    g.model->session.snapshot.set(sessionIn(SessionState::signedOut));
    g.settle(screens);
    QStringList names;
    for (auto* b : screens.findChildren<QPushButton*>()) names << b->accessibleName();
    EXPECT_EQ(names, (QStringList{"Sign in with Apple", "Continue with Google"}));
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    g.settle(screens);
    auto* bo = screens.findChild<QWidget*>("person-bo");
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(bo->accessibleName(), "Bo");
    EXPECT_EQ(bo->accessibleDescription(), "Available");
    QStringList boButtons;
    for (auto* b : bo->findChildren<QAbstractButton*>()) boButtons << b->accessibleName();
    EXPECT_EQ(boButtons, (QStringList{"Ask to see their screen (they must accept)", "Ring and share your screen", "Ring"}));
    EXPECT_EQ(labelText(screens.current(), "team"), "Design");
    EXPECT_EQ(labelText(screens.current(), "statusText"), "Online");
}

// How many pixels around `control` (within 4 of its edge) changed between two pictures of `window`
// by a contrast of 3 to 1 or more: what a focus mark needs to be seen. With `atLeast` 1, every
// pixel that changed at all.
int markedAround(const QImage& a, const QImage& b, QWidget& window, QWidget& control, double atLeast = 3.0) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const QRect around = QRect(control.mapTo(&window, QPoint(0, 0)), control.size()).adjusted(-4, -4, 4, 4)
                             .intersected(QRect(QPoint(0, 0), a.size()));
    int marked = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y)) continue;
            const double p = luminance(a.pixelColor(x, y)) + 0.05, q = luminance(b.pixelColor(x, y)) + 0.05;
            if (std::max(p, q) / std::min(p, q) >= atLeast) ++marked;
        }
    return marked;
}

// Tab reaches every control of each screen, and where it stands can be seen: around the control
// with the focus the picture differs, at a contrast one sees, from the same picture without it. The
// sign-in screen, the team welcome, and the main window with people and a watcher. The two sign-in
// buttons take the focus but draw no ring.
TEST_F(PopoverScreensTest, TabShowsWhereTheFocusIsOnEveryControl) {
    struct Screen {
        const char* name;
        SessionState state;
        std::vector<int> shots;         // the Tab stops kept as pictures
        std::vector<QString> ringless;  // controls that take the focus without a ring
    };
    const Screen screens[] = {
        {"sign-in", SessionState::signedOut, {0, 1}, {"Sign in with Apple", "Continue with Google"}},
        {"team-welcome", SessionState::noTeam, {0, 2}, {}},
        {"main", SessionState::ready, {0, 1, 4, 7}, {}},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        Graph g;
        seedPeople(*g.model);
        HostingSnapshot hosting;
        hosting.watchers.push_back({"7", "Eve", false, false, false, false, false});
        g.model->hosting.setSnapshot(hosting);
        g.model->hosting.helper.set(ControlServiceState::ready);
        SessionSnapshot session = sessionIn(screen.state);
        if (screen.state == SessionState::signedOut) session.account.reset();
        g.model->session.snapshot.set(session);
        PopoverScreens view(g.model);
        view.show();
        view.activateWindow();
        g.settle(view);
        ASSERT_TRUE(view.isActiveWindow());
        const auto tab = [&] {
            QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &view;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(at, &press);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        };
        std::vector<QWidget*> reached;
        for (int stop = 0; stop < 60; ++stop) {
            tab();
            QWidget* control = QApplication::focusWidget();
            ASSERT_NE(control, nullptr) << "Tab left the popover";
            if (std::find(reached.begin(), reached.end(), control) != reached.end()) break;
            reached.push_back(control);
            const QString name =
                control->accessibleName().isEmpty() ? control->objectName() : control->accessibleName();
            const QImage focused = view.grab().toImage();
            if (std::find(screen.shots.begin(), screen.shots.end(), stop) != screen.shots.end())
                focused.save(QString(ORBENVAILE_SCREENSHOTS) + "/popover-focus-" + screen.name + "-" +
                             QString::number(stop) + ".png");
            control->clearFocus();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            const QImage unfocused = view.grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            if (std::find(screen.ringless.begin(), screen.ringless.end(), name) != screen.ringless.end()) {
                // Drawn exactly as without the focus.
                EXPECT_EQ(markedAround(focused, unfocused, view, *control, 1.0), 0)
                    << "the focus shows on " << name.toStdString();
                continue;
            }
            const int marked = markedAround(focused, unfocused, view, *control);
            // At least a line as long as half the way round the control.
            EXPECT_GE(marked, control->width() + control->height())
                << "no focus shows on " << control->metaObject()->className() << " " << name.toStdString();
        }
        EXPECT_GE(reached.size(), 2u);
        for (const QString& name : screen.ringless)
            EXPECT_TRUE(
                std::any_of(reached.begin(), reached.end(), [&](QWidget* w) { return w->accessibleName() == name; }))
                << "Tab never reached " << name.toStdString();
        if (screen.state != SessionState::ready) continue;

        // The guest invitation pops up from the main window with a control of its own.
        auto* invite = view.findChild<QToolButton*>("person.badge.key");
        ASSERT_NE(invite, nullptr);
        invite->click();
        g.settle(view);
        auto* guest = dynamic_cast<GuestInviteView*>(QApplication::activePopupWidget());
        ASSERT_NE(guest, nullptr);
        // Keys go to the open pop-up.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(guest->focusWidget() ? guest->focusWidget() : guest, &press);
        QCoreApplication::processEvents();
        QWidget* control = QApplication::focusWidget();
        ASSERT_TRUE(control && guest->isAncestorOf(control));
        const QImage focused = guest->grab().toImage();
        focused.save(QString(ORBENVAILE_SCREENSHOTS) + "/popover-focus-guest-invite.png");
        control->clearFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = guest->grab().toImage();
        EXPECT_GE(markedAround(focused, unfocused, *guest, *control), control->width() + control->height())
            << "no focus shows on " << control->objectName().toStdString();
        guest->close();
    }
}

// Which control, in which state, reaches which facade operation.
TEST_F(PopoverScreensTest, EachControlReachesItsOperation) {
    struct Row {
        const char* what;
        SessionState state;
        std::function<void(AppModel&)> setUp;
        const char* within;  // object name of the part holding the control; none: the whole popover
        const char* control;
        std::vector<std::string> calls;
    };
    const auto inCallWithBo = [](AppModel& m) {
        CallSnapshot call = CallSnapshot::idle();
        call.phase = CallPhase::connected;
        call.participants = {"bo"};
        m.call.setSnapshot(call);
    };
    const auto viewingStudio = [](AppModel& m) {
        ViewerSession s;
        s.id = "studio";
        s.name = "Studio";
        s.kind = ViewerKind::ownMac;
        s.connected = true;
        m.viewing.setSessions({s});
    };
    const auto watchedByEve = [](AppModel& m) {
        HostingSnapshot h;
        h.watchers.push_back({"7", "Eve", false, false, false, false, false});
        m.hosting.setSnapshot(h);
    };
    const auto none = [](AppModel&) {};
    const Row rows[] = {
        {"sign in with Google", SessionState::signedOut, none, nullptr, "g.circle.fill", {"signIn google"}},
        {"sign in with Apple", SessionState::signedOut, none, nullptr, "apple.logo", {"signIn apple"}},
        {"join an invitation", SessionState::noTeam, none, "invitation", "join", {"acceptInvite t1"}},
        {"decline an invitation", SessionState::noTeam, none, "invitation", "decline", {"declineInvite t1"}},
        {"sign out", SessionState::noTeam, none, nullptr, "signOut", {"signOut"}},
        {"ring", SessionState::ready, none, "person-bo", "phone.fill", {"call bo"}},
        {"ring and share", SessionState::ready, none, "person-bo", "rectangle.inset.filled.and.person.filled",
         {"call bo share"}},
        {"ask for a screen", SessionState::ready, none, "person-bo", "eye", {"viewMac bo"}},
        {"knock on a call", SessionState::ready, none, "person-cy", "bell.badge", {"joinCall c9"}},
        {"control an own Mac", SessionState::ready, none, "person-studio", "cursorarrow.click", {"viewMac studio"}},
        {"withdraw a screen request", SessionState::ready, [](AppModel& m) { m.people.pendingScreenRequest = "bo"; },
         "person-bo", "xmark", {"cancelScreenRequest"}},
        {"hang up from the row", SessionState::ready, inCallWithBo, "person-bo", "phone.down.fill", {"hangUp"}},
        {"add to the call", SessionState::ready,
         [](AppModel& m) {
             CallSnapshot call = CallSnapshot::idle();
             call.phase = CallPhase::connected;
             call.participants = {"cy"};
             call.id = "c9";
             m.call.setSnapshot(call);
         },
         "person-bo", "person.badge.plus", {"call bo"}},
        {"mute", SessionState::ready, inCallWithBo, "callStrip", "mic.fill", {"setMuted on"}},
        {"camera", SessionState::ready, inCallWithBo, "callStrip", "video.slash.fill", {"setCamera on"}},
        {"share in the call", SessionState::ready, inCallWithBo, "callStrip",
         "rectangle.inset.filled.and.person.filled", {"shareScreenInCall on"}},
        {"end the call from the strip", SessionState::ready, inCallWithBo, "callStrip", "phone.down.fill", {"hangUp"}},
        {"stop viewing from the card", SessionState::ready, viewingStudio, "viewing-studio", "xmark",
         {"stopViewing studio"}},
        {"stop viewing from the own-Mac row", SessionState::ready, viewingStudio, "person-studio", "xmark",
         {"stopViewing studio"}},
        {"stop showing this Mac", SessionState::ready, watchedByEve, "sharing", "xmark", {"closeHostedViewers"}},
        {"stop a watcher", SessionState::ready, watchedByEve, "watcher-7", "xmark", {"stopWatcher 7"}},
        {"give a watcher control", SessionState::ready,
         [&](AppModel& m) {
             watchedByEve(m);
             m.hosting.helper = ControlServiceState::ready;
         },
         "watcher-7", "giveControl", {"setMayControl 7 yes"}},
        {"invite a guest", SessionState::ready, none, nullptr, "person.badge.key", {"newGuestCode"}},
    };
    for (const auto& r : rows) {
        Graph g;
        seedPeople(*g.model);
        g.model->session.snapshot.set(sessionIn(r.state));
        r.setUp(*g.model);
        PopoverScreens screens(g.model);
        screens.show();
        g.settle(screens);
        g.core->calls.clear();
        QWidget* within = r.within ? screens.findChild<QWidget*>(r.within) : &screens;
        ASSERT_NE(within, nullptr) << r.what;
        auto* control = within->findChild<QAbstractButton*>(r.control);
        ASSERT_NE(control, nullptr) << r.what;
        EXPECT_TRUE(control->isEnabled()) << r.what;
        control->click();
        g.settle(screens);
        EXPECT_EQ(g.core->calls, r.calls) << r.what;
    }
}

// A press injected for a remote controller (or by any program), the person's click where a
// controller left the pointer, or their key where a controller put the focus never consents: "Join"
// and "Give control" do nothing with it and the popover says why, in the request window's words;
// the buttons that decline or take back still work. A press that counts clears the notice.
TEST_F(PopoverScreensTest, ConsentButtonsRefuseInjectedPresses) {
    struct Source final : PressSource {
        bool injected = false, pointer = false, focus = false;
        bool currentPressIsInjected() override { return injected; }
        bool currentPressFollowsRemotePointer() override { return pointer; }
        bool currentPressFollowsRemoteFocus() override { return focus; }
    } presses;
    enum Why { counts, injected, pointer, focus };
    const auto refused = [&](Why why) {
        presses.injected = why == injected;
        presses.pointer = why == pointer;
        presses.focus = why == focus;
    };
    const char* const said[] = {"", injectedPressNotice, remotePointerPressNotice, remoteFocusPressNotice};
    const auto watchedByEve = [](AppModel& m) {
        HostingSnapshot h;
        h.watchers.push_back({"7", "Eve", false, false, false, false, false});
        m.hosting.setSnapshot(h);
        m.hosting.helper = ControlServiceState::ready;
    };
    const auto none = [](AppModel&) {};
    struct Row {
        const char* what;
        SessionState state;
        std::function<void(AppModel&)> setUp;
        const char* within;
        const char* control;
        std::vector<std::string> calls;
        Why why = injected;  // how the press is refused
        bool told = false;   // whether the popover says why
    };
    const Row rows[] = {
        {"join an invitation", SessionState::noTeam, none, "invitation", "join", {}, injected, true},
        {"join, the pointer parked", SessionState::noTeam, none, "invitation", "join", {}, pointer, true},
        {"join, the focus put there", SessionState::noTeam, none, "invitation", "join", {}, focus, true},
        {"decline an invitation", SessionState::noTeam, none, "invitation", "decline", {"declineInvite t1"}},
        {"give a watcher control", SessionState::ready, watchedByEve, "watcher-7", "giveControl", {}, injected, true},
        {"give control, the pointer parked",
         SessionState::ready,
         watchedByEve,
         "watcher-7",
         "giveControl",
         {},
         pointer,
         true},
        {"give control, the focus put there",
         SessionState::ready,
         watchedByEve,
         "watcher-7",
         "giveControl",
         {},
         focus,
         true},
        {"stop a watcher", SessionState::ready, watchedByEve, "watcher-7", "xmark", {"stopWatcher 7"}},
    };
    for (const auto& r : rows) {
        Graph g;
        seedPeople(*g.model);
        g.model->session.snapshot.set(sessionIn(r.state));
        r.setUp(*g.model);
        refused(r.why);
        PopoverScreens screens(g.model, nullptr, &presses);
        screens.show();
        g.settle(screens);
        g.core->calls.clear();
        QWidget* within = screens.findChild<QWidget*>(r.within);
        ASSERT_NE(within, nullptr) << r.what;
        auto* control = within->findChild<QAbstractButton*>(r.control);
        ASSERT_NE(control, nullptr) << r.what;
        control->click();
        g.settle(screens);
        EXPECT_EQ(g.core->calls, r.calls) << r.what;
        EXPECT_EQ(screens.pressNotice()->isVisible(), r.told) << r.what;
        if (r.told) {
            EXPECT_EQ(screens.pressNotice()->text(), said[r.why]) << r.what;
            // It covers no control and no line of the screen (the account button, the status lines).
            QLabel* notice = screens.pressNotice();
            const QRect noticeAt(notice->mapTo(&screens, QPoint()), notice->size());
            for (QWidget* w : screens.findChildren<QWidget*>()) {
                if (w == notice || !w->isVisible() || (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w)))
                    continue;
                const QRect shown = w->visibleRegion().boundingRect().translated(w->mapTo(&screens, QPoint()));
                EXPECT_FALSE(shown.intersects(noticeAt))
                    << r.what << ": the notice covers " << w->metaObject()->className() << " \""
                    << w->objectName().toStdString() << "\"";
            }
            if (r.why == pointer) shootWidget(screens, (std::string("popover-refused-") + r.control + ".png").c_str());
            // The person's own press then counts, and the notice goes.
            refused(counts);
            if (QAbstractButton* again = screens.findChild<QWidget*>(r.within)->findChild<QAbstractButton*>(r.control))
                again->click();
            g.settle(screens);
            EXPECT_FALSE(screens.pressNotice()->isVisible()) << r.what;
            EXPECT_EQ(g.core->calls.size(), 1u) << r.what;
        }
    }
}

TEST_F(PopoverScreensTest, SidebarSearchAndTheMissedCallsSheet) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    const WallTime now(std::chrono::milliseconds(g.clock.wallMs()));
    g.model->call.addMissedCall({"m1", "bo", "Bo", now - std::chrono::minutes(3), false});
    g.model->call.addMissedCall({"m2", "cy", "Cy", now - std::chrono::minutes(1), false});
    PopoverScreens screens(g.model);
    int settings = 0;
    int quits = 0;
    screens.onOpenSettings = [&] { ++settings; };
    screens.onQuit = [&] { ++quits; };
    screens.show();
    g.settle(screens);
    EXPECT_EQ(labelText(screens.current(), "missedBadge"), "2");
    screens.findChild<QAbstractButton*>("gearshape")->click();
    screens.findChild<QAbstractButton*>("avatarButton")->click();
    screens.findChild<QAbstractButton*>("power")->click();
    EXPECT_EQ(settings, 2);
    EXPECT_EQ(quits, 1);
    {
        // An admin alone in the team is pointed to the settings.
        Graph alone;
        alone.model->session.snapshot.set(sessionIn(SessionState::ready));
        PopoverScreens empty(alone.model);
        empty.onOpenSettings = [&] { ++settings; };
        empty.findChild<QPushButton*>("inviteColleagues")->click();
        EXPECT_EQ(settings, 3);
    }

    // Search: the field keeps its focus and text across the redraw; "Clear search" empties it.
    auto* search = screens.findChild<QLineEdit*>("search");
    search->setFocus();
    search->setText("C");
    g.settle(screens);
    search = screens.findChild<QLineEdit*>("search");
    EXPECT_EQ(search->text(), "C");
    EXPECT_EQ(screens.searchText(), "C");
    EXPECT_TRUE(screens.findChild<QWidget*>("person-cy"));
    EXPECT_FALSE(screens.findChild<QWidget*>("person-bo"));
    screens.findChild<QAbstractButton*>("clearSearch")->click();
    g.settle(screens);
    EXPECT_EQ(screens.searchText(), "");
    EXPECT_TRUE(screens.findChild<QWidget*>("person-bo"));

    // The sheet marks what it shows as viewed; "Clear all" empties the list and closes it.
    screens.findChild<QAbstractButton*>("clock.arrow.circlepath")->click();
    g.settle(screens);
    ASSERT_NE(screens.missedCallsSheet(), nullptr);
    g.settle(screens);
    EXPECT_TRUE(g.model->call.unseenMissedCalls().empty());
    shootWidget(screens, "popover-missed-calls.png");
    screens.missedCallsSheet()->findChild<QPushButton*>("clearAll")->click();
    g.settle(screens);
    EXPECT_EQ(screens.missedCallsSheet(), nullptr);
    EXPECT_TRUE(g.model->call.missedCalls().get().empty());
    EXPECT_EQ(labelText(screens.current(), "missedBadge"), "<none>");

    // The call strip's sharing options: the current choices checked, a choice stored, the screens
    // read again each time the menu opens.
    g.screens.list = {{1, "Built-in", true}, {7, "Side screen", false}};
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    g.model->call.setSnapshot(call);
    g.settle(screens);
    auto* options = screens.findChild<QWidget*>("callStrip")->findChild<QAbstractButton*>("chevron.down");
    EXPECT_EQ(options->accessibleName(), "Sharing options");
    options->click();
    auto* menu = screens.findChild<QMenu*>("sharingOptions");
    ASSERT_NE(menu, nullptr);
    QStringList checked;
    QAction* medium = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->isChecked()) checked << a->text();
        if (a->text() == "Medium (1920 px)") medium = a;
    }
    EXPECT_EQ(checked, (QStringList{"High (2560 px)", "1 frame every 4 s", "Built-in"}));
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_TRUE(texts.contains("Side screen")) << texts.join("|").toStdString();
    ASSERT_NE(medium, nullptr);
    medium->trigger();
    EXPECT_EQ(g.model->settings.shareQuality().get(), VideoQuality::medium);
    menu->close();
}

// The first node below `root` (depth first) of that role whose name is `name`.
QAccessibleInterface* accessibleBelow(QAccessibleInterface* root, QAccessible::Role role, const QString& name,
                                      int depth = 0) {
    if (!root || depth > 12) return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        if (!c) continue;
        if (c->role() == role && c->text(QAccessible::Name) == name) return c;
        if (auto* found = accessibleBelow(c, role, name, depth + 1)) return found;
    }
    return nullptr;
}

// The window with its open pop-up drawn where it shows, and beside them the accessibility tree
// below the button that opened it, as assistive technology reads it.
void shootWithTree(QWidget& window, QWidget& popup, QAccessibleInterface* button, const char* file) {
    QStringList lines;
    const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* n, int depth) {
        if (!n || depth > 6) return;
        lines << QString(depth * 2, ' ') + QMetaEnum::fromType<QAccessible::Role>().valueToKey(n->role()) + " \"" +
                     n->text(QAccessible::Name) + "\"";
        for (int i = 0; i < n->childCount(); ++i) walk(n->child(i), depth + 1);
    };
    walk(button, 0);
    const QPoint at = window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0)));
    const QRect both = window.rect().united(QRect(at, popup.size()));
    QImage shown(both.size(), QImage::Format_ARGB32);
    shown.fill(Qt::white);
    QPainter p(&shown);
    p.drawPixmap(-both.topLeft(), window.grab());
    p.drawPixmap(at - both.topLeft(), popup.grab());
    p.end();
    const QImage image = besideText(shown, lines, window.font());
    EXPECT_TRUE(image.save(QString(ORBENVAILE_SCREENSHOTS) + "/" + file));
}

// Presses a node as assistive technology does, through its accessible action.
bool pressAccessible(QAccessibleInterface* node) {
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The call card's sharing options and the guest code pop-up, as assistive technology reaches
// them: each button is pressed through its action, and what it opened is in the tree under it, its
// items pressed there as by a click.
TEST_F(PopoverScreensTest, TheSharingOptionsAndTheGuestCodeAreInTheAccessibilityTree) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    g.model->hosting.guestCode.set(std::nullopt);
    g.screens.list = {{1, "Built-in", true}, {7, "Side screen", false}};
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    g.model->call.setSnapshot(call);
    PopoverScreens screens(g.model);
    screens.show();
    g.settle(screens);

    auto* options = screens.findChild<QWidget*>("callStrip")->findChild<QAbstractButton*>("chevron.down");
    ASSERT_NE(options, nullptr);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(options);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name), "Sharing options");
    ASSERT_TRUE(pressAccessible(button)) << "no Press action on \"Sharing options\"";
    g.settle(screens);
    QPointer<QMenu> menu = screens.findChild<QMenu*>("sharingOptions");
    ASSERT_TRUE(menu && menu->isVisible()) << "the menu did not open";
    QAccessibleInterface* medium = accessibleBelow(button, QAccessible::MenuItem, "Medium (1920 px)");
    ASSERT_NE(medium, nullptr) << "the menu's items are not under its button";
    shootWithTree(screens, *menu, button, "sharing-options-accessible.png");
    EXPECT_TRUE(accessibleBelow(button, QAccessible::MenuItem, "1 frame every 4 s"));
    ASSERT_EQ(g.model->settings.shareQuality().get(), VideoQuality::high);
    EXPECT_TRUE(pressAccessible(medium));
    g.settle(screens);
    EXPECT_EQ(g.model->settings.shareQuality().get(), VideoQuality::medium);
    EXPECT_TRUE(!menu || !menu->isVisible()) << "the menu stays open after its item was chosen";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(accessibleBelow(button, QAccessible::MenuItem, "Medium (1920 px)")) << "a closed menu stays listed";

    auto* invite = static_cast<MainPanelView*>(screens.current())->inviteGuestButton();
    QAccessibleInterface* guest = QAccessible::queryAccessibleInterface(invite);
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->text(QAccessible::Name), "Invite guest");
    ASSERT_TRUE(pressAccessible(guest)) << "no Press action on \"Invite guest\"";
    g.settle(screens);
    QAccessibleInterface* code = accessibleBelow(guest, QAccessible::StaticText, "abc-123");
    ASSERT_NE(code, nullptr) << "the guest code is not under its button";
    shootWithTree(screens, *screens.findChild<GuestInviteView*>("guestInvite"), guest, "guest-code-accessible.png");
    EXPECT_TRUE(accessibleBelow(guest, QAccessible::StaticText, "Invite a guest"));
    QAccessibleInterface* again = accessibleBelow(guest, QAccessible::Button, "New code");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(pressAccessible(again));
    // Qt presses a push button for assistive technology as an animated click, a moment later.
    const auto asked = [&] { return std::count(g.core->calls.begin(), g.core->calls.end(), "newGuestCode"); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (asked() < 2 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        g.clock.runPending();
    }
    EXPECT_EQ(asked(), 2);
    if (auto* popup = screens.findChild<GuestInviteView*>("guestInvite")) popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An open sheet says how long ago each call was as time goes on, not only when it opened.
TEST_F(PopoverScreensTest, AnOpenMissedCallsSheetKeepsItsTimesTrue) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    const WallTime now(std::chrono::milliseconds(g.clock.wallMs()));
    g.model->call.addMissedCall({"m1", "bo", "Bo", now - std::chrono::seconds(13), false});
    PopoverScreens screens(g.model);
    screens.show();
    g.settle(screens);
    screens.findChild<QAbstractButton*>("clock.arrow.circlepath")->click();
    g.settle(screens);
    ASSERT_NE(screens.missedCallsSheet(), nullptr);
    const auto when = [&] { return labelText(screens.missedCallsSheet()->findChild<QWidget*>("missed-m1"), "when"); };
    EXPECT_EQ(when(), "13 seconds ago");
    g.clock.advance(120'000'000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (when() == "13 seconds ago" && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(when(), "2 minutes ago");
}

// The people list changes row by row: a change of one person draws only that person's row again,
// a reordered person's row moves, a new person's row appears in its place and a gone person's row
// goes; every other row keeps its widget and its controls, the search field its focus and text,
// and the list its scroll position.
TEST_F(PopoverScreensTest, ThePeopleListChangesRowByRow) {
    Graph g;
    std::vector<Person> team;
    for (int i = 1; i <= 16; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        team.push_back(person(("p" + n).c_str(), ("Pat " + n).c_str(), true));
    }
    g.model->people.all.set(team);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    PopoverScreens screens(g.model);
    screens.show();
    screens.activateWindow();
    g.settle(screens);
    // Held weakly: a list drawn anew would take them away.
    const QPointer<QLineEdit> search = screens.findChild<QLineEdit*>("search");
    search->setFocus();
    search->setText("Pat");
    g.settle(screens);
    ASSERT_TRUE(search) << "typing made the panel anew";
    ASSERT_TRUE(search->hasFocus());
    const QPointer<QScrollArea> area = screens.findChild<QScrollArea*>();
    const QPointer<QScrollBar> bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    // The person rows in the list's order, and each one's widget.
    const auto shown = [&] {
        QStringList names;
        QLayout* rows = area->widget()->layout();
        for (int i = 0; i < rows->count(); ++i)
            if (QWidget* w = rows->itemAt(i)->widget(); w && w->objectName().startsWith("person-"))
                names << w->objectName().mid(7);
        return names;
    };
    const auto row = [&](const char* id) { return screens.findChild<QWidget*>(QString("person-") + id); };
    std::map<QString, QPointer<QWidget>> widgets;
    for (const QString& id : shown()) widgets[id] = row(id.toUtf8().constData());
    const QPointer<QAbstractButton> untouchedRing = row("p01")->findChild<QAbstractButton*>("phone.fill");
    const QPointer<QAbstractButton> awayRing = row("p05")->findChild<QAbstractButton*>("phone.fill");

    struct Step {
        const char* what;
        std::function<void(std::vector<Person>&)> change;
        const char* id;           // the person changed, added or gone
        const char* description;  // their row's status line; none: the row is gone
        QStringList order;
    };
    const auto at = [&](const char* id) {
        return std::find_if(team.begin(), team.end(), [&](const Person& p) { return p.id == id; });
    };
    const Step steps[] = {
        {"away, in place", [&](auto&) { at("p05")->isAway = true; }, "p05", "Away zz",
         {"p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08", "p09", "p10", "p11", "p12", "p13", "p14", "p15",
          "p16"}},
        {"offline, moved below those online", [&](auto&) { at("p03")->isOnline = false; }, "p03", "Offline",
         {"p01", "p02", "p04", "p05", "p06", "p07", "p08", "p09", "p10", "p11", "p12", "p13", "p14", "p15", "p16",
          "p03"}},
        {"added, in its place", [&](auto& t) { t.push_back(person("p07a", "Pat 07a", true)); }, "p07a", "Available",
         {"p01", "p02", "p04", "p05", "p06", "p07", "p07a", "p08", "p09", "p10", "p11", "p12", "p13", "p14", "p15",
          "p16", "p03"}},
        {"gone", [&](auto& t) { t.erase(std::find_if(t.begin(), t.end(), [](const Person& p) { return p.id == "p10"; })); },
         "p10", nullptr,
         {"p01", "p02", "p04", "p05", "p06", "p07", "p07a", "p08", "p09", "p11", "p12", "p13", "p14", "p15", "p16",
          "p03"}},
    };
    for (const auto& step : steps) {
        step.change(team);
        g.model->people.all.set(team);
        g.settle(screens);
        ASSERT_TRUE(search && area && bar) << step.what << ": the panel was made anew";
        EXPECT_EQ(shown(), step.order) << step.what;
        // No row left behind: the widgets named for people are those listed.
        EXPECT_EQ(screens.findChildren<QWidget*>(QRegularExpression("^person-")).size(), step.order.size()) << step.what;
        if (step.description) {
            ASSERT_NE(row(step.id), nullptr) << step.what;
            EXPECT_EQ(row(step.id)->accessibleDescription(), step.description) << step.what;
        } else {
            EXPECT_EQ(row(step.id), nullptr) << step.what;
        }
        for (const auto& [id, widget] : widgets) {
            if (id == "p10" && !step.description) continue;
            EXPECT_TRUE(widget && widget == row(id.toUtf8().constData())) << step.what << ": " << id.toStdString();
        }
        EXPECT_TRUE(untouchedRing) << step.what;
        EXPECT_TRUE(awayRing) << step.what << ": the same controls are kept";
        EXPECT_TRUE(search->hasFocus()) << step.what;
        EXPECT_EQ(search->text(), "Pat") << step.what;
        EXPECT_EQ(screens.searchText(), "Pat") << step.what;
        EXPECT_EQ(bar->value(), scrolled) << step.what;
        // Tab goes from the search field through the rows as they stand on screen.
        QWidget* list = area->widget();
        std::vector<std::pair<int, int>> reached;  // each stop's row top, then its place in the row
        for (QWidget* w = search->nextInFocusChain(); w != search; w = w->nextInFocusChain()) {
            if (!list->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus)) continue;
            QWidget* rowOf = w;
            while (rowOf->parentWidget() != list) rowOf = rowOf->parentWidget();
            reached.emplace_back(rowOf->y(), w->mapTo(rowOf, QPoint(0, 0)).x());
        }
        ASSERT_GE(reached.size(), step.order.size()) << step.what;
        EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end())) << step.what << ": Tab jumps about the list";
    }
    shootWidget(screens, "popover-main-row-by-row.png");
}

// A row kept across changes acts on the person as they are now: a knock goes to the call they are
// in now, not the one they were in when the row was made.
TEST_F(PopoverScreensTest, AKeptRowActsOnThePersonAsTheyAreNow) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    PopoverScreens screens(g.model);
    screens.show();
    g.settle(screens);
    const QPointer<QWidget> cy = screens.findChild<QWidget*>("person-cy");
    auto people = g.model->people.all.get();
    for (auto& p : people)
        if (p.id == "cy") p.callID = "c10";
    g.model->people.all.set(people);
    g.settle(screens);
    ASSERT_TRUE(cy && cy == screens.findChild<QWidget*>("person-cy"));
    g.core->calls.clear();
    cy->findChild<QAbstractButton*>("bell.badge")->click();
    g.settle(screens);
    EXPECT_EQ(g.core->calls, std::vector<std::string>{"joinCall c10"});
}

// The call's card stays while only its duration moves on or others change, and is drawn anew when
// the call itself changes.
TEST_F(PopoverScreensTest, TheCallCardStaysUntilTheCallChanges) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    call.connectedAt = WallTime(std::chrono::milliseconds(g.clock.wallMs()));
    g.model->call.setSnapshot(call);
    PopoverScreens screens(g.model);
    screens.show();
    g.settle(screens);
    const QPointer<QWidget> strip = screens.findChild<QWidget*>("callStrip");
    ASSERT_TRUE(strip);
    const QString startedStatus = strip->findChild<QLabel*>("status")->text();
    g.clock.advance(65'000'000);
    auto people = g.model->people.all.get();
    people[2].isOnline = true;  // Di comes online
    g.model->people.all.set(people);
    g.settle(screens);
    ASSERT_TRUE(strip && strip == screens.findChild<QWidget*>("callStrip"));
    EXPECT_NE(strip->findChild<QLabel*>("status")->text(), startedStatus);
    EXPECT_EQ(screens.findChild<QWidget*>("person-di")->accessibleDescription(), "Available");
    call.isMuted = true;
    g.model->call.setSnapshot(call);
    g.settle(screens);
    EXPECT_FALSE(strip);
    auto* now = screens.findChild<QWidget*>("callStrip");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now->findChild<QAbstractButton*>("mic.slash.fill"), nullptr);
}

// The notice under a refused press shortens the list until its scroll bar shows: no button of the
// list moves for it (a person moving to press again would find another place under the pointer),
// nor when the notice goes and the bar with it.
TEST_F(PopoverScreensTest, TheListsButtonsKeepTheirPlacesWhenItsScrollBarComesAndGoes) {
    struct Source final : PressSource {
        bool pointer = true;
        bool currentPressIsInjected() override { return false; }
        bool currentPressFollowsRemotePointer() override { return pointer; }
        bool currentPressFollowsRemoteFocus() override { return false; }
    } presses;
    Graph g;
    // Names long enough to wrap give the list nearly the popover's height.
    g.model->people.all.set({person("bo", "Bo", true)});
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    HostingSnapshot h;
    h.watchers.push_back({"7", "Eve Evans-Whitcombe of the Design Studio at the Old Harbour", false, false, false, false, false});
    h.watchers.push_back({"8", "Cy Castellano-Ruiz of the Night Shift Desk", false, false, true, false, true});
    g.model->hosting.setSnapshot(h);
    g.model->hosting.helper = ControlServiceState::ready;
    PopoverScreens screens(g.model, nullptr, &presses);
    screens.show();
    g.settle(screens);
    auto* list = screens.findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->verticalScrollBar()->isVisible()) << "the whole list shows at first";
    ASSERT_TRUE(screens.findChild<QWidget*>("sharing"));
    const QList<QAbstractButton*> found = list->widget()->findChildren<QAbstractButton*>();
    const std::vector<QAbstractButton*> buttons(found.begin(), found.end());
    const auto named = [](QAbstractButton* b) {
        return (b->parentWidget()->objectName() + " " + b->objectName()).toStdString();
    };
    const auto where = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    const auto places = [&] {
        std::vector<QRect> at;
        for (QAbstractButton* b : buttons) at.emplace_back(b->mapToGlobal(QPoint()), b->size());
        return at;
    };
    const std::vector<QRect> before = places();
    for (const char* name : {"giveControl", "viewOnly"})
        ASSERT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](auto* b) { return b->objectName() == name; }))
            << name;
    shootWidget(screens, "popover-watchers-steady-before.png");

    auto* give = screens.findChild<QWidget*>("watcher-7")->findChild<QAbstractButton*>("giveControl");
    give->click();
    g.settle(screens);
    ASSERT_TRUE(screens.pressNotice()->isVisible());
    ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << "the notice leaves the list too short for its rows";
    shootWidget(screens, "popover-watchers-steady-notice.png");
    const std::vector<QRect> withBar = places();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        EXPECT_TRUE(withBar[i] == before[i]) << named(buttons[i]) << " moved as the scroll bar came, from "
                                              << where(before[i]) << " to " << where(withBar[i]);

    presses.pointer = false;
    give->click();
    g.settle(screens);
    ASSERT_FALSE(screens.pressNotice()->isVisible());
    ASSERT_FALSE(list->verticalScrollBar()->isVisible());
    const std::vector<QRect> after = places();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        EXPECT_TRUE(after[i] == before[i]) << named(buttons[i]) << " moved as the scroll bar went, from "
                                            << where(before[i]) << " to " << where(after[i]);
    EXPECT_EQ(g.core->calls, std::vector<std::string>{"setMayControl 7 yes"});
}

// In a call that shares this computer's screen, watched by someone who may be given control, with
// an own computer to control: every control lies inside the popover, none cut at its edge.
TEST_F(PopoverScreensTest, InACallThatSharesTheScreenEveryControlShowsWhole) {
    Graph g;
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    call.isSharingScreen = true;
    call.connectedAt = WallTime(std::chrono::milliseconds(g.clock.wallMs()));
    g.model->call.setSnapshot(call);
    HostingSnapshot hosting;
    hosting.watchers.push_back({"7", "Eve Evans", false, false, false, false, false});
    g.model->hosting.setSnapshot(hosting);
    g.model->hosting.helper = ControlServiceState::ready;
    PopoverScreens screens(g.model);
    screens.show();
    g.settle(screens);
    g.clock.advance(754'000'000);  // a call of some minutes
    screens.refreshNow();
    QCoreApplication::processEvents();
    struct Control {
        const char* within;
        const char* name;
    };
    const Control controls[] = {{"callStrip", "eye"},           {"callStrip", "phone.down.fill"},
                                {"sharing", "xmark"},           {"watcher-7", "giveControl"},
                                {"watcher-7", "xmark"},         {"person-studio", "cursorarrow.click"}};
    for (const auto& c : controls) {
        auto* within = screens.findChild<QWidget*>(c.within);
        ASSERT_NE(within, nullptr) << c.within;
        auto* b = within->findChild<QAbstractButton*>(c.name);
        ASSERT_NE(b, nullptr) << c.within << " " << c.name;
        EXPECT_TRUE(b->isVisible()) << c.within << " " << c.name;
    }
    // No row is wider than the list shows: the list never scrolls across.
    auto* list = screens.findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->widget()->width(), list->viewport()->width());
    shootWidget(screens, "popover-call-sharing.png");
}

TEST_F(PopoverScreensTest, FailuresShowWhereEachScreenPutsThem) {
    Graph g;
    PopoverScreens screens(g.model);
    screens.show();
    // Sign-in: the red line, no alert.
    g.model->session.snapshot.set(sessionIn(SessionState::signedOut));
    g.model->call.failureMessage = std::string("That did not work.");
    g.settle(screens);
    EXPECT_EQ(labelText(screens.current(), "failure"), "That did not work.");
    EXPECT_EQ(screens.alert(), nullptr);

    // Team welcome: a failed creation opens "Error"; the creation stays running through other
    // changes until "OK", which re-enables "Create".
    g.model->call.failureMessage = std::nullopt;
    g.model->session.snapshot.set(sessionIn(SessionState::noTeam));
    g.settle(screens);
    g.core->failures["createTeam"] = "That name is taken.";
    auto* field = screens.findChild<QLineEdit*>("teamName");
    field->setText("Acme Two");
    Q_EMIT field->returnPressed();
    SessionSnapshot moreInvites = sessionIn(SessionState::noTeam);
    moreInvites.invites.push_back({"t2", "Beta", std::nullopt});
    g.model->session.snapshot.set(moreInvites);
    QCoreApplication::processEvents();
    EXPECT_EQ(screens.findChild<QPushButton*>("create")->text(), "Creating…");
    EXPECT_EQ(screens.findChild<QLineEdit*>("teamName")->text(), "Acme Two");
    g.settle(screens);
    ASSERT_NE(screens.alert(), nullptr);
    EXPECT_EQ(labelText(screens.alert(), "alertTitle"), "Error");
    EXPECT_EQ(labelText(screens.alert(), "alertMessage"), "That name is taken.");
    shootWidget(screens, "popover-error.png");
    screens.alert()->findChild<QPushButton*>("alertOK")->click();
    g.settle(screens);
    EXPECT_EQ(screens.alert(), nullptr);
    EXPECT_EQ(g.model->call.failureMessage.get(), std::nullopt);
    EXPECT_EQ(screens.findChild<QPushButton*>("create")->text(), "Create");
    EXPECT_TRUE(screens.findChild<QPushButton*>("create")->isEnabled());
    EXPECT_EQ(g.core->calls, std::vector<std::string>{"createTeam Acme Two"});

    // Main window: a failed ring opens "Call Failed".
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    g.settle(screens);
    g.core->failures["call"] = "That person is not online.";
    screens.findChild<QWidget*>("person-bo")->findChild<QAbstractButton*>("phone.fill")->click();
    g.settle(screens);
    ASSERT_NE(screens.alert(), nullptr);
    EXPECT_EQ(labelText(screens.alert(), "alertTitle"), "Call Failed");
    EXPECT_EQ(labelText(screens.alert(), "alertMessage"), "That person is not online.");
    shootWidget(screens, "popover-call-failed.png");
    screens.alert()->findChild<QPushButton*>("alertOK")->click();
    g.settle(screens);
    EXPECT_EQ(screens.alert(), nullptr);
    EXPECT_EQ(g.model->call.failureMessage.get(), std::nullopt);
}

// A sign-in refused where the button was pressed from the keyboard leaves the focus on that
// button, drawn anew with the refusal, so the next Tab goes on from there.
TEST_F(PopoverScreensTest, ARefusedSignInKeepsTheFocusOnTheButtonPressed) {
    for (const QString pressed : {"Sign in with Apple", "Continue with Google"}) {
        SCOPED_TRACE(pressed.toStdString());
        Graph g;
        g.core->failures["signIn"] = "Sign-in was refused.";
        SessionSnapshot signedOut = sessionIn(SessionState::signedOut);
        signedOut.account.reset();
        g.model->session.snapshot.set(signedOut);
        PopoverScreens screens(g.model);
        screens.show();
        screens.activateWindow();
        g.settle(screens);
        ASSERT_TRUE(screens.isActiveWindow());
        const auto button = [&](const QString& name) {
            for (auto* b : screens.current()->findChildren<QPushButton*>())
                if (b->accessibleName() == name) return b;
            return static_cast<QPushButton*>(nullptr);
        };
        ASSERT_NE(button(pressed), nullptr);
        button(pressed)->setFocus(Qt::TabFocusReason);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(button(pressed), &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
        QApplication::sendEvent(button(pressed), &up);
        g.settle(screens);
        ASSERT_EQ(g.core->calls.size(), 1u) << "the press reached no sign-in";
        ASSERT_EQ(labelText(screens.current(), "failure"), "Sign-in was refused.");
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "nothing has the focus";
        EXPECT_EQ(focused, button(pressed)) << "the focus is on " << focused->accessibleName().toStdString();
        shootWidget(screens,
                    ("popover-sign-in-refused-" + pressed.section(' ', -1).toLower() + ".png").toUtf8().constData());
    }
}

// The team welcome screen is drawn anew whenever the application model changes, a controller who
// leaves included: the focus stays on the button it was on (the same invitation's), ringed, and what
// was noted on that button (whose input put the focus there) holds for it, so the person's Space
// there is refused with the reason, or joins. A Space or Return while no control has the focus says
// why nothing happened.
TEST_F(PopoverScreensTest, TheTeamWelcomeKeepsTheFocusThroughItsRedrawsAndAKeyOnNothingSaysWhy) {
    // Judges the key as the program's press source does: by a note on the widget with the focus.
    struct Source final : PressSource {
        bool currentPressIsInjected() override { return false; }
        bool currentPressFollowsRemoteFocus() override {
            const QWidget* focus = QApplication::focusWidget();
            return focus && focus->property("focusByRemote").toBool();
        }
    } presses;
    const auto controlledBy = [](AppModel& m, bool controlling) {
        HostingSnapshot h;
        if (controlling) h.watchers.push_back({"7", "Eve", false, true, true, false, false});
        m.hosting.setSnapshot(h);
    };
    const auto invited = [](AppModel& m, std::vector<std::string> teams) {
        SessionSnapshot s = sessionIn(SessionState::noTeam);
        s.invites.clear();
        for (const auto& t : teams) s.invites.push_back({t, "Team " + t, std::string("Bo")});
        m.session.snapshot.set(s);
    };
    struct Row {
        const char* what;
        std::function<void(AppModel&)> change;
    };
    const Row rows[] = {
        {"the controller leaves", [&](AppModel& m) { controlledBy(m, false); }},
        {"the team's people change", [](AppModel& m) { m.people.all.set({person("cy", "Cy", true)}); }},
        {"a notice comes",
         [&](AppModel& m) {
             SessionSnapshot s = m.session.snapshot.get();
             s.notice = "Connection restored";
             m.session.snapshot.set(s);
         }},
        {"another invitation before it",
         [&](AppModel& m) {
             invited(m, {"t2", "t1"});
         }},
        {"the invitation before it goes", [&](AppModel& m) { invited(m, {"t1"}); }},
    };
    for (const auto& r : rows) {
        for (const bool byRemote : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (byRemote ? ", the focus put there for a controller" : ""));
            Graph g;
            seedPeople(*g.model);
            invited(*g.model, {"t0", "t1"});
            controlledBy(*g.model, true);
            PopoverScreens screens(g.model, nullptr, &presses);
            screens.show();
            screens.activateWindow();
            g.settle(screens);
            ASSERT_TRUE(screens.isActiveWindow());
            const auto joinOf = [&](const char* team) -> QPushButton* {
                for (auto* b : screens.current()->findChildren<QPushButton*>("join"))
                    if (b->property(teamIDProperty).toString() == team) return b;
                return nullptr;
            };
            ASSERT_NE(joinOf("t1"), nullptr);
            joinOf("t1")->setFocus(Qt::TabFocusReason);
            joinOf("t1")->setProperty("focusByRemote", byRemote);
            // The ring shown around a control: a frame beside it that holds it.
            const auto ringed = [&](QWidget* control) {
                for (auto* ring : screens.findChildren<QWidget*>("focusRing"))
                    if (ring->isVisible() && ring->parentWidget() == control->parentWidget() &&
                        ring->geometry().contains(control->geometry()))
                        return true;
                return false;
            };
            ASSERT_TRUE(ringed(joinOf("t1")));
            const QPointer<QPushButton> before = joinOf("t1");
            r.change(*g.model);
            g.settle(screens);
            ASSERT_TRUE(before.isNull()) << "the screen was not drawn anew";
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << "nothing has the focus";
            EXPECT_EQ(focus, joinOf("t1")) << "the focus is on " << focus->objectName().toStdString() << " of "
                                           << focus->property(teamIDProperty).toString().toStdString();
            EXPECT_TRUE(ringed(focus)) << "no ring around it";
            if (std::string(r.what) == "the controller leaves" && byRemote)
                shootWidget(screens, "popover-team-welcome-focus-kept-after-the-controller-left.png");

            g.core->calls.clear();
            for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, " ");
                QApplication::sendEvent(QApplication::focusWidget(), &e);
            }
            g.settle(screens);
            if (byRemote) {
                EXPECT_EQ(g.core->calls, std::vector<std::string>{});
                EXPECT_TRUE(screens.pressNotice()->isVisible());
                EXPECT_EQ(screens.pressNotice()->text(), remoteFocusPressNotice);
            } else {
                EXPECT_EQ(g.core->calls, std::vector<std::string>{"acceptInvite t1"});
                EXPECT_FALSE(screens.pressNotice()->isVisible());
            }
        }
    }

    // A key that presses a button, while no control has the focus.
    for (const int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        Graph g;
        invited(*g.model, {"t1"});
        PopoverScreens screens(g.model, nullptr, &presses);
        screens.show();
        screens.activateWindow();
        g.settle(screens);
        ASSERT_TRUE(screens.isActiveWindow());
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        ASSERT_EQ(screens.focusWidget(), nullptr);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(&screens, &tab);
        // A Tab moves the focus: it says nothing.
        EXPECT_FALSE(screens.pressNotice()->isVisible());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QApplication::focusWidget()->clearFocus();
        g.core->calls.clear();
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, key, Qt::NoModifier);
            QApplication::sendEvent(&screens, &e);
        }
        g.settle(screens);
        EXPECT_EQ(g.core->calls, std::vector<std::string>{});
        EXPECT_TRUE(screens.pressNotice()->isVisible());
        EXPECT_EQ(screens.pressNotice()->text(), unfocusedKeyNotice);
        if (key == Qt::Key_Space) shootWidget(screens, "popover-team-welcome-key-on-nothing.png");
    }
}

// Whether the ring shows around `control`: a frame beside it that holds it.
bool ringed(QWidget& screens, const QWidget* control) {
    for (auto* ring : screens.findChildren<QWidget*>("focusRing"))
        if (ring->isVisible() && ring->parentWidget() == control->parentWidget() &&
            ring->geometry().contains(control->geometry()))
            return true;
    return false;
}

// Whenever the screen shown is drawn anew without the control that had the focus (signed in from
// the stored sign-in, a team left or joined, the focused invitation or row gone), the focus goes to
// the screen's first control, the one the person's first Tab reaches, ringed, whether the popover
// shows or is put away meanwhile; and whose the focus was (a controller's or the person's) holds for
// it, so the person's Space there joins only where it was theirs.
TEST_F(PopoverScreensTest, AScreenDrawnAnewGivesTheFocusToItsFirstControlRinged) {
    struct Source final : PressSource {
        bool currentPressIsInjected() override { return false; }
        bool currentPressFollowsRemoteFocus() override {
            const QWidget* focus = QApplication::focusWidget();
            return focus && focus->property(focusByRemoteProperty).toBool();
        }
    } presses;
    const auto invited = [](std::vector<std::string> teams) {
        SessionSnapshot s = sessionIn(SessionState::noTeam);
        s.invites.clear();
        for (const auto& t : teams) s.invites.push_back({t, "Team " + t, std::string("Bo")});
        return s;
    };
    const auto named = [](PopoverScreens& screens, const char* name, const char* team) -> QWidget* {
        for (auto* w : screens.current()->findChildren<QWidget*>(name))
            if (!team || w->property(teamIDProperty).toString() == team) return w;
        return nullptr;
    };
    struct Row {
        const char* what;
        SessionSnapshot before;
        const char* focusName;  // the control with the focus before; none: nothing has it
        const char* focusTeam;
        std::function<void(AppModel&)> change;
        PopoverScreen after;
        const char* shot;
    };
    SessionSnapshot restoring = sessionIn(SessionState::restoring);
    const Row rows[] = {
        {"signed in from the stored sign-in into the team welcome", restoring, nullptr, nullptr,
         [&](AppModel& m) { m.session.snapshot.set(invited({"t1", "t2"})); }, PopoverScreen::company,
         "popover-focus-after-the-stored-sign-in.png"},
        {"the team membership ends", sessionIn(SessionState::ready), "search", nullptr,
         [&](AppModel& m) { m.session.snapshot.set(invited({"t1", "t2"})); }, PopoverScreen::company,
         "popover-focus-after-the-team-ended.png"},
        {"a team joined", invited({"t1", "t2"}), "join", "t2",
         [](AppModel& m) { m.session.snapshot.set(sessionIn(SessionState::ready)); }, PopoverScreen::main, nullptr},
        {"the focused invitation goes", invited({"t1", "t2"}), "join", "t2",
         [&](AppModel& m) { m.session.snapshot.set(invited({"t1"})); }, PopoverScreen::company, nullptr},
        {"the focused person's row goes", sessionIn(SessionState::ready), "person-bo", nullptr,
         [](AppModel& m) { m.people.all.set({person("di", "Di", false)}); }, PopoverScreen::main, nullptr},
    };
    for (const auto& r : rows) {
        for (const bool hidden : {false, true}) {
            for (const bool byRemote : {false, true}) {
                // Where nothing had the focus, whose it becomes is the window's opening's.
                if (!r.focusName && (hidden || byRemote)) continue;
                SCOPED_TRACE(std::string(r.what) + (hidden ? ", put away meanwhile" : "") +
                             (byRemote ? ", the focus a controller's" : ""));
                Graph g;
                seedPeople(*g.model);
                g.model->session.snapshot.set(r.before);
                PopoverScreens screens(g.model, nullptr, &presses);
                screens.show();
                screens.activateWindow();
                g.settle(screens);
                ASSERT_TRUE(screens.isActiveWindow());
                if (r.focusName) {
                    QWidget* had = named(screens, r.focusName, r.focusTeam);
                    ASSERT_NE(had, nullptr) << r.focusName;
                    // A row holds its buttons: the first of them.
                    if (!(had->focusPolicy() & Qt::TabFocus)) had = had->findChildren<QAbstractButton*>().value(0);
                    ASSERT_NE(had, nullptr);
                    had->setFocus(Qt::TabFocusReason);
                    had->setProperty(focusByRemoteProperty, byRemote);
                    ASSERT_EQ(QApplication::focusWidget(), had);
                } else {
                    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
                }
                const auto activated = [](QWidget& w) {
                    w.show();
                    w.activateWindow();
                    for (QDeadlineTimer d(5000); !w.isActiveWindow() && !d.hasExpired();)
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                    return w.isActiveWindow();
                };
                // Put away while another window (the settings) has the keyboard.
                QWidget other;
                if (hidden) {
                    screens.hide();
                    ASSERT_TRUE(activated(other));
                }
                r.change(*g.model);
                g.settle(screens);
                ASSERT_EQ(screens.screen(), r.after);
                if (hidden) {
                    ASSERT_TRUE(activated(screens));
                }
                QWidget* focus = QApplication::focusWidget();
                if (!focus || !screens.current()->isAncestorOf(focus)) {
                    ADD_FAILURE() << (focus ? "the focus is off the screen" : "nothing has the focus");
                    continue;
                }
                EXPECT_TRUE(ringed(screens, focus)) << "no ring around " << focus->objectName().toStdString();
                if (r.shot && !hidden && !byRemote) shootWidget(screens, r.shot);
                EXPECT_EQ(focus->property(focusByRemoteProperty).toBool(), byRemote)
                        << "whose the focus is changed as the program moved it";
                // The control the person's first Tab reaches.
                const QPointer<QWidget> given = focus;
                focus->clearFocus();
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(&screens, &tab);
                EXPECT_EQ(QApplication::focusWidget(), given.data())
                    << "the focus was given to " << (given ? given->objectName().toStdString() : "a control gone")
                    << ", the first Tab reaches "
                    << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                    : "nothing");
                if (r.after != PopoverScreen::company) continue;
                // Whose the focus was decides the person's Space on "Join".
                given->setFocus(Qt::OtherFocusReason);
                g.core->calls.clear();
                for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                    QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, " ");
                    QApplication::sendEvent(QApplication::focusWidget(), &e);
                }
                g.settle(screens);
                EXPECT_EQ(g.core->calls,
                          byRemote ? std::vector<std::string>{} : std::vector<std::string>{"acceptInvite t1"});
                EXPECT_EQ(screens.pressNotice()->isVisible(), byRemote);
            }
        }
    }
}

// The team welcome screen with `count` invitations ("Team 1" …), every other one from someone.
SessionSnapshot invitedTo(int count) {
    SessionSnapshot s = sessionIn(SessionState::noTeam);
    s.invites.clear();
    for (int i = 1; i <= count; ++i)
        s.invites.push_back({"t" + std::to_string(i), "Team " + std::to_string(i),
                             i % 2 ? std::optional<std::string>("Bo") : std::nullopt});
    return s;
}

// What of the team welcome is shown short: texts cut or run into each other, and buttons (Join,
// Decline, Create, Sign out) lower than they ask to be.
std::vector<std::string> shownShort(PopoverScreens& screens) {
    std::vector<std::string> wrong = testing::shell::cutTexts(screens);
    for (auto* b : screens.findChildren<QPushButton*>())
        if (b->isVisible() && b->height() < b->sizeHint().height())
            wrong.push_back(b->objectName().toStdString() + " " + b->property(teamIDProperty).toString().toStdString() +
                            " is " + std::to_string(b->height()) + " high of its " +
                            std::to_string(b->sizeHint().height()));
    return wrong;
}

// However many invitations wait, each shows at its full size in a list that scrolls: scrolled to
// each card in turn, the card lies wholly in view, its texts whole and its buttons at their full
// height; scrolled to the end, the last invitation and the creation card show whole.
TEST_F(PopoverScreensTest, EveryInvitationShowsWholeHoweverManyThereAre) {
    struct Row {
        int invitations;
        const char* shot;     // at the top
        const char* endShot;  // scrolled to the end
    };
    const Row rows[] = {
        {1, "popover-team-welcome-1-invitation.png", nullptr},
        {3, "popover-team-welcome-3-invitations.png", nullptr},
        {4, "popover-team-welcome-4-invitations.png", nullptr},
        {10, "popover-team-welcome-10-invitations.png", "popover-team-welcome-10-invitations-end.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.invitations) + " invitations");
        Graph g;
        g.model->session.snapshot.set(invitedTo(row.invitations));
        PopoverScreens screens(g.model);
        screens.show();
        g.settle(screens);
        auto* view = dynamic_cast<CompanyView*>(screens.current());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->size(), QSize(470, 540));
        QList<QWidget*> cards = view->findChildren<QWidget*>("invitation");
        ASSERT_EQ(cards.size(), row.invitations);
        cards.push_back(view->findChild<QWidget*>("createCard"));
        ASSERT_NE(cards.back(), nullptr);
        shootWidget(screens, row.shot);
        for (auto* card : cards) {
            SCOPED_TRACE(labelText(card, card == cards.back() ? "createTitle" : "invitationTitle").toStdString());
            view->cards()->ensureWidgetVisible(card, 0, 0);
            EXPECT_TRUE(view->shows(card)) << "the card does not fit in the list";
            for (const auto& wrong : shownShort(screens)) ADD_FAILURE() << wrong;
        }
        // The list scrolls only where the cards need it.
        QScrollBar* bar = view->cards()->verticalScrollBar();
        EXPECT_EQ(bar->maximum() > 0, row.invitations > 2) << "scrolls by " << bar->maximum();
        EXPECT_EQ(bar->isVisible(), row.invitations > 2) << "the scroll bar shows without need, or hides";
        EXPECT_TRUE(screens.findChild<QPushButton*>("signOut")->isVisible());
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->shows(cards.back())) << "the creation card is not whole at the end";
        EXPECT_TRUE(view->shows(cards[cards.size() - 2])) << "the last invitation is not whole at the end";
        if (row.endShot) shootWidget(screens, row.endShot);
    }
}

// Tab and Shift+Tab through the ten invitations of the team welcome, from the list scrolled the
// other way: each control they reach is scrolled into view with the whole of its card, and Sign out
// below the list is reached too.
// A click's focus scrolls nothing, so the button stays under the pointer.
TEST_F(PopoverScreensTest, ATabIntoTheInvitationsBringsItsButtonIntoView) {
    Graph g;
    g.model->session.snapshot.set(invitedTo(10));
    PopoverScreens screens(g.model);
    screens.show();
    screens.activateWindow();
    g.settle(screens);
    ASSERT_TRUE(screens.isActiveWindow());
    auto* view = dynamic_cast<CompanyView*>(screens.current());
    ASSERT_NE(view, nullptr);
    const auto cardOf = [&](QWidget* control) {
        QWidget* card = control;
        while (card && card->parentWidget() != view->cards()->widget()) card = card->parentWidget();
        return card;
    };
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        // Scrolled away from where the first stop lies: the first Join, or from Sign out back up
        // into the creation card.
        QScrollBar* bar = view->cards()->verticalScrollBar();
        bar->setValue(forward ? bar->maximum() : 0);
        std::vector<QWidget*> reached;
        for (int stop = 0; stop < 60; ++stop) {
            QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : &screens;
            QKeyEvent press(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            QApplication::sendEvent(at, &press);
            QCoreApplication::processEvents();
            QWidget* control = QApplication::focusWidget();
            ASSERT_NE(control, nullptr) << "Tab left the popover";
            if (std::find(reached.begin(), reached.end(), control) != reached.end()) break;
            reached.push_back(control);
            const std::string name = control->objectName().toStdString() + " " +
                                     control->property(teamIDProperty).toString().toStdString();
            if (QWidget* card = cardOf(control)) {
                EXPECT_TRUE(view->shows(card)) << name << ": its card is not wholly in view";
                EXPECT_TRUE(view->shows(control)) << name << " is not in view";
            }
            if (stop == 9 && forward) shootWidget(screens, "popover-team-welcome-10-invitations-tabbed.png");
        }
        const auto named = [&](const char* name) {
            return std::count_if(reached.begin(), reached.end(), [&](QWidget* w) { return w->objectName() == name; });
        };
        EXPECT_EQ(named("join"), 10);
        EXPECT_EQ(named("decline"), 10);
        EXPECT_EQ(named("teamName"), 1);
        EXPECT_EQ(named("signOut"), 1);
    }
    view->cards()->verticalScrollBar()->setValue(0);
    const int top = view->scrolled();
    QList<QPushButton*> joins = view->findChildren<QPushButton*>("join");
    ASSERT_EQ(joins.size(), 10);
    joins.back()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->scrolled(), top) << "a click's focus scrolled the list";
}

// The team welcome is drawn anew on every change of the application model: its cards stay scrolled
// as they were, and a control with the focus that was in view stays in view, though an invitation
// came before it; one the person scrolled away from is not brought back.
TEST_F(PopoverScreensTest, TheTeamWelcomeKeepsItsScrollThroughRedraws) {
    const auto withNotice = [](AppModel& m) {
        SessionSnapshot s = m.session.snapshot.get();
        s.notice = "Connection restored";
        m.session.snapshot.set(s);
    };
    const auto oneBefore = [](AppModel& m) {
        SessionSnapshot s = m.session.snapshot.get();
        s.invites.insert(s.invites.begin(), {"t0", "Team 0", std::string("Cy")});
        m.session.snapshot.set(s);
    };
    struct Row {
        const char* what;
        const char* focusOn;  // the team whose Join has the focus; none: nothing has
        bool scrolledAway;    // then scrolled to the top, away from it
        std::function<void(AppModel&)> change;
        bool sameScroll;      // else: the focus is kept in view
        bool putAway = false;  // the popover is closed for the change and opened again
    };
    const Row rows[] = {
        {"a notice, scrolled to the end", nullptr, false, withNotice, true},
        {"the people change, scrolled to the end", nullptr, false,
         [](AppModel& m) { m.people.all.set({person("cy", "Cy", true)}); }, true},
        {"a notice, the focus on the eighth", "t8", false, withNotice, true},
        {"an invitation before the focused one", "t8", false, oneBefore, false},
        {"an invitation before, the focus scrolled away from", "t8", true, oneBefore, true},
        {"a notice while the popover is closed", nullptr, false, withNotice, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Graph g;
        g.model->session.snapshot.set(invitedTo(10));
        PopoverScreens screens(g.model);
        screens.show();
        screens.activateWindow();
        g.settle(screens);
        ASSERT_TRUE(screens.isActiveWindow());
        const auto view = [&] { return dynamic_cast<CompanyView*>(screens.current()); };
        const auto joinOf = [&](const char* team) -> QPushButton* {
            for (auto* b : screens.current()->findChildren<QPushButton*>("join"))
                if (b->property(teamIDProperty).toString() == team) return b;
            return nullptr;
        };
        QScrollBar* bar = view()->cards()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        if (r.focusOn) {
            joinOf(r.focusOn)->setFocus(Qt::TabFocusReason);
            if (r.scrolledAway) bar->setValue(0);
        } else {
            bar->setValue(bar->maximum());
        }
        QCoreApplication::processEvents();
        const int scrolled = view()->scrolled();
        ASSERT_TRUE(r.focusOn == nullptr || r.scrolledAway || view()->shows(joinOf(r.focusOn)));
        const QPointer<QWidget> before = screens.current();
        if (r.putAway) screens.hide();
        r.change(*g.model);
        g.settle(screens);
        ASSERT_TRUE(before.isNull()) << "the screen was not drawn anew";
        if (r.putAway) {
            screens.show();
            QCoreApplication::processEvents();
        }
        if (r.sameScroll) {
            EXPECT_EQ(view()->scrolled(), scrolled);
        }
        if (!r.focusOn) continue;
        ASSERT_EQ(QApplication::focusWidget(), joinOf(r.focusOn)) << "the focus moved";
        EXPECT_EQ(view()->shows(joinOf(r.focusOn)), !r.scrolledAway);
    }
}

// A request or ring that could not get through: the row stops asking, and the alert says why in
// this platform's words, as the accessibility tree reads it.
TEST_F(PopoverScreensTest, ARequestThatCannotGetThroughSaysWhyInThePopover) {
    Graph g;
    PopoverScreens screens(g.model);
    screens.show();
    seedPeople(*g.model);
    g.model->session.snapshot.set(sessionIn(SessionState::ready));
    g.settle(screens);
    const auto read = [](QWidget* w) {
        QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return a ? a->text(QAccessible::Name) : QString("<none>");
    };
    g.model->handle(events::ScreenRequestPending{std::string("bo")});
    g.settle(screens);
    auto* row = screens.findChild<QWidget*>("person-bo");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleDescription(), "Asking for their screen...");

    struct Case {
        std::string failure;
        QString shown;
    };
    const Case cases[] = {
        {"Bo: no answer from that Mac in 35 s", "Bo: no answer from that computer in 35 s"},
        {"Bo: directly: no answer on this network; through the relay server: the relay server does not know this "
         "Mac: it is not sharing, or not reachable that way",
         "Bo: directly: no answer on this network; through the relay server: the relay server does not know this "
         "computer: it is not sharing, or not reachable that way"},
        {"Bo did not join (no answer).", "Bo did not join (no answer)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        g.model->handle(events::ScreenRequestPending{std::nullopt});
        g.model->handle(events::Failure{c.failure});
        g.settle(screens);
        row = screens.findChild<QWidget*>("person-bo");
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->accessibleDescription(), "Asking for their screen...");
        ASSERT_NE(screens.alert(), nullptr);
        EXPECT_EQ(read(screens.alert()), "Call Failed");
        EXPECT_EQ(read(screens.alert()->findChild<QLabel*>("alertMessage")), c.shown);
        screens.alert()->findChild<QPushButton*>("alertOK")->click();
        g.settle(screens);
        EXPECT_EQ(screens.alert(), nullptr);
    }
}

}  // namespace
}  // namespace Orbenvaile::main_window
