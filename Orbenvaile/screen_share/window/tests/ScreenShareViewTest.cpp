// The screen-share window's content under Xvfb, over a model graph of fakes, with screenshots of
// its main states.
#include "Orbenvaile/screen_share/ScreenShareView.hpp"

#include "Orbenvaile/screen_share/LocalPreviewView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDialog>
#include <QLabel>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <functional>

#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::screen_share {
namespace {

class PasswordRecorder final : public ::testing::shell::IdleCore {
public:
    std::vector<std::optional<std::string>> passwords;
    std::vector<std::string> stops;
    void closeHostedViewers(const std::string& reason) override { stops.push_back("viewers: " + reason); }
    Async<> shareScreenInCall(bool share) override {
        stops.push_back(share ? "share" : "call share off");
        co_return;
    }
    Async<> submitViewerPassword(std::string, std::optional<std::string> password) override {
        passwords.push_back(std::move(password));
        co_return;
    }
    std::vector<std::string> modes;
    Async<> setViewerMode(std::string id, bool control) override {
        modes.push_back(id + (control ? " control" : " view"));
        co_return;
    }
    std::vector<std::string> curtains;
    Async<> setCurtainForViewer(std::string id, bool up) override {
        curtains.push_back(id + (up ? " up" : " down"));
        co_return;
    }
    std::vector<std::string> drawings;
    Async<> setDrawing(std::string id, bool on) override {
        drawings.push_back(id + (on ? " on" : " off"));
        co_return;
    }
};

using Graph = ::testing::shell::ModelGraph<PasswordRecorder>;
using ScreenShareViewTest = ::testing::shell::XvfbWindowTest;

ViewerSession studio() {
    ViewerSession s;
    s.id = "v1";
    s.name = "Studio";
    s.kind = ViewerKind::ownMac;
    return s;
}

void shot(ScreenShareView& view, const std::string& name) {
    view.resize(800, 600);
    ::testing::shell::screenshot(view, ORBENVAILE_SCREENSHOTS, name);
}

TEST_F(ScreenShareViewTest, WaitingThenControlBanners) {
    Graph g;
    ViewerSession s = studio();
    s.mode = ScreenShareMode::control;
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    EXPECT_EQ(view.windowTitle(), "Studio's screen");
    EXPECT_TRUE(view.findChild<QWidget*>("waitingScreen")->isVisibleTo(&view));
    EXPECT_FALSE(view.findChild<QToolButton*>("curtainToggle")->isEnabled());
    shot(view, "screen-share-waiting");

    s.connected = true;
    s.control = ControlStatus::requested();
    g.model->viewing.upsert(s);
    EXPECT_FALSE(view.findChild<QWidget*>("waitingScreen")->isVisibleTo(&view));
    EXPECT_EQ(view.findChild<QLabel*>("controlBanner")->text(), "Asking Studio for control…");
    shot(view, "screen-share-control-requested");

    s.control = ControlStatus::granted();
    s.pausedUntil = std::chrono::system_clock::now() + std::chrono::hours(1);
    g.model->viewing.upsert(s);
    EXPECT_EQ(view.findChild<QLabel*>("controlBanner")->text(), "Studio is using the computer: control paused for a few seconds");
    EXPECT_TRUE(view.findChild<QToolButton*>("curtainToggle")->isEnabled());
    s.pausedUntil = std::chrono::system_clock::now() - std::chrono::milliseconds(1);
    g.model->viewing.upsert(s);
    EXPECT_EQ(view.findChild<QLabel*>("controlBanner")->text(), "You control Studio");
    shot(view, "screen-share-controlling");

    // Gone from the viewing model: drawn as a screen not connected.
    g.model->viewing.removeSession("v1");
    EXPECT_EQ(view.findChild<QLabel*>("sessionName")->text(), "Screen");
    EXPECT_TRUE(view.findChild<QWidget*>("waitingScreen")->isVisibleTo(&view));
}

// While there is no picture the status banner says why ("Checking the password…", "Waiting for
// Studio to allow it…"): it is drawn over the waiting screen, not under it.
TEST_F(ScreenShareViewTest, TheStatusBannerShowsOverTheWaitingScreen) {
    Graph g;
    ViewerSession s = studio();
    s.mode = ScreenShareMode::control;
    s.control = ControlStatus::requested();
    s.banner = "Waiting for Studio to allow it…";
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    view.resize(800, 600);
    view.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* banner = view.findChild<QLabel*>("statusBanner");
    ASSERT_TRUE(view.findChild<QWidget*>("waitingScreen")->isVisible());
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "Waiting for Studio to allow it…");
    // What a person sees at the banner's place is the banner.
    EXPECT_EQ(view.childAt(banner->mapTo(&view, banner->rect().center())), banner);
    shot(view, "screen-share-waiting-for-allow");
    // On the black waiting screen the black pill still shows its edge, and it stands 12 above the
    // area's bottom.
    const QImage picture = view.grab().toImage();
    auto* waiting = view.findChild<QWidget*>("waitingScreen");
    const QRect area(waiting->mapTo(&view, QPoint(0, 0)), waiting->size());
    const QRect pill(banner->mapTo(&view, banner->contentsRect().topLeft()) - QPoint(10, 4),
                     banner->contentsRect().size() + QSize(20, 8));
    int edge = 0;
    for (int x = pill.left() - 2; x <= pill.left() + 4; ++x) edge = std::max(edge, qGray(picture.pixel(x, pill.center().y())));
    EXPECT_GT(edge, 40) << "the pill's edge cannot be told from the black behind it";
    int lowest = -1;  // the lowest row the pill draws in, under its middle
    for (int y = area.top(); y <= area.bottom(); ++y)
        if (qGray(picture.pixel(pill.center().x(), y)) > 40) lowest = y;
    EXPECT_EQ(area.bottom() - lowest, 12) << "space under the status banner";
}

// A banner's reason is read whole in the window a person has: a long one goes on to further lines
// inside the window's width, over the picture and over the waiting screen alike, at the bottom
// (the status banner) and at the top (control refused); a short one stays one line.
TEST_F(ScreenShareViewTest, ALongBannerWrapsInsideTheWindow) {
    const std::string longReason =
        "Reconnecting… (directly: no answer on this network; through the relay server: cannot reach the other "
        "side: Connection refused)";
    const std::string longRefusal =
        "the person at that computer turned control off for this session, and it stays off until they turn it on";
    struct Case {
        const char* what;
        std::string banner;
        bool connected;
        std::optional<std::string> refusal;
        const char* shot;
    };
    const Case cases[] = {
        {"a long reason over the waiting screen", longReason, false, std::nullopt, "screen-share-reconnecting-long"},
        {"long reasons over the picture", longReason, true, longRefusal, "screen-share-long-banners-over-picture"},
        {"short reasons", "Reconnecting… (network lost)", true, "not now", "screen-share-reconnecting-short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Graph g;
        ViewerSession s = studio();
        s.connected = c.connected;
        s.banner = c.banner;
        if (c.refusal) {
            s.mode = ScreenShareMode::control;
            s.control = ControlStatus::denied(*c.refusal);
        }
        g.model->viewing.upsert(s);
        ScreenShareView view(g.model, "v1");
        shot(view, c.shot);  // checks that no text is cut
        EXPECT_EQ(view.width(), 800) << "the window grew for its banners";
        struct Shown {
            const char* banner;
            std::string text;
        };
        std::vector<Shown> shown = {{"statusBanner", c.banner}};
        if (c.refusal) shown.push_back({"controlBanner", "Control refused: " + *c.refusal});
        for (const auto& [name, text] : shown) {
            SCOPED_TRACE(name);
            auto* banner = view.findChild<QLabel*>(name);
            ASSERT_TRUE(banner->isVisible());
            EXPECT_EQ(banner->text().toStdString(), text);
            const QRect pill(banner->mapTo(&view, banner->contentsRect().topLeft()) - QPoint(10, 4),
                             banner->contentsRect().size() + QSize(20, 8));
            EXPECT_TRUE(view.rect().contains(pill)) << "the pill leaves the window";
            const int lines = banner->contentsRect().height() / banner->fontMetrics().lineSpacing();
            const bool oneLine = banner->fontMetrics().horizontalAdvance(banner->text()) < view.width() / 2;
            if (oneLine) {
                EXPECT_EQ(lines, 1);
            } else {
                EXPECT_GT(lines, 1);
            }
        }
    }
}

// The curtain pressed for a colleague's computer: the window where it was pressed says why nothing
// moved, in this platform's words.
TEST_F(ScreenShareViewTest, ACurtainRefusalIsSaidInTheWindow) {
    Graph g;
    ViewerSession s;
    s.id = "bo";
    s.name = "Bo";
    s.kind = ViewerKind::callShare;
    s.connected = true;
    s.mode = ScreenShareMode::control;
    s.control = ControlStatus::granted();
    s.banner = "The curtain is only for your own Macs.";
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "bo");
    view.resize(800, 600);
    view.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* banner = view.findChild<QLabel*>("statusBanner");
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "The curtain is only for your own computers.");
    EXPECT_TRUE(view.findChild<QToolButton*>("curtainToggle")->isEnabled());
    shot(view, "screen-share-curtain-refused");

    // One's own computer on a Wayland session: its reason, before any word about a password.
    ViewerSession own = studio();
    own.connected = true;
    own.mode = ScreenShareMode::control;
    own.control = ControlStatus::granted();
    own.banner = "The curtain did not move: the curtain needs an X11 session on that computer";
    g.model->viewing.upsert(own);
    ScreenShareView ownView(g.model, "v1");
    ownView.resize(800, 600);
    ownView.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(ownView.findChild<QLabel*>("statusBanner")->text(),
              "The curtain did not move: the curtain needs an X11 session on that computer");
    shot(ownView, "screen-share-curtain-wayland-host");
}

// An own computer's request that could not get through: the window stays and says why in place
// of the wait, in this platform's words, as the accessibility tree reads it.
TEST_F(ScreenShareViewTest, ARequestThatCannotGetThroughSaysWhyInItsWindow) {
    struct Case {
        SessionClose closed;
        QStringList shown;
    };
    const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
    const Case cases[] = {
        {{CloseKind::unreachable, "no answer from that Mac in 35 s", true},
         {"Studio is gone", "no answer from that computer in 35 s"}},
        {{CloseKind::hostUnknown, unknown, true},
         {"Studio is gone",
          "the relay server does not know this computer: it is not sharing, or not reachable that way"}},
        {{CloseKind::hostUnknown, "the relay server does not know that Mac: it is not sharing, or not reachable that way",
          true},
         {"Studio is gone",
          "the relay server does not know that computer: it is not sharing, or not reachable that way"}},
        {{CloseKind::noAnswer, "nobody at the host answered", true},
         {"Studio: nobody at the host answered", "The session has ended."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closed.reason);
        Graph g;
        ViewerSession s = studio();
        s.closed = c.closed;
        g.model->viewing.upsert(s);
        ScreenShareView view(g.model, "v1");
        view.resize(800, 600);
        view.show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* waiting = view.findChild<QWidget*>("waitingScreen");
        ASSERT_TRUE(waiting->isVisible());
        QStringList read;
        for (auto* label : waiting->findChildren<QLabel*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
            if (label->isVisible() && a && !a->text(QAccessible::Name).isEmpty()) read << a->text(QAccessible::Name);
        }
        for (const auto& text : c.shown) EXPECT_TRUE(read.contains(text)) << text.toStdString();
    }
}

// While a session through the relay is tried again, the banner names the relay as the side that
// closed the connection, not the host.
TEST_F(ScreenShareViewTest, TheReconnectingBannerSaysTheRelayClosedTheConnection) {
    Graph g;
    ViewerSession s = studio();
    s.banner = "Reconnecting… (the relay server closed the connection)";
    s.closed = SessionClose{CloseKind::dropped, "the relay server closed the connection", false};
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    view.resize(800, 600);
    view.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* banner = view.findChild<QLabel*>("statusBanner");
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->text(), "Reconnecting… (the relay server closed the connection)");
    shot(view, "screen-share-reconnecting-relay-closed");
}

// A window with its open popup as the screen shows them: grab() leaves popups out.
void screenshotWithPopup(QWidget& window, QWidget& popup, const std::string& name) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QRect area = window.frameGeometry().united(popup.frameGeometry());
    const QImage image =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    const std::string file = std::string(ORBENVAILE_SCREENSHOTS) + "/" + name + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(file))) << file;
    for (const auto& cut : ::testing::shell::cutTexts(popup)) ADD_FAILURE() << file << ": text cut off: " << cut;
}

// Clicks `item` of an open menu as a person would: onto it, down and up.
void clickItem(QMenu& menu, QAction& item) {
    const QPointF at = menu.actionGeometry(&item).center();
    const QPointF global = menu.mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &move);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &up);
}

QAction* itemNamed(QMenu& menu, const QString& prefix) {
    for (QAction* a : menu.actions())
        if (a->text().replace("&&", "&").startsWith(prefix)) return a;
    return nullptr;
}

// The mode menu is the only way to set the mode, so it must stay open while the window redraws:
// for a change of the session and for the banner's one-second tick. Opened by the mouse and by
// the accessibility action, it outlives both, and choosing "View & Control" asks for control.
TEST_F(ScreenShareViewTest, ModeMenuStaysOpenThroughRedrawsAndChoosesTheMode) {
    struct Road {
        const char* name;
        std::function<void(QToolButton&)> open;
    };
    const Road roads[] = {
        {"mouse", [](QToolButton& b) { b.click(); }},
        {"accessibility",
         [](QToolButton& b) {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&b);
             ASSERT_TRUE(a && a->actionInterface());
             const QStringList names = a->actionInterface()->actionNames();
             ASSERT_TRUE(names.contains(QAccessibleActionInterface::showMenuAction()) ||
                         names.contains(QAccessibleActionInterface::pressAction()))
                 << names.join(",").toStdString();
             a->actionInterface()->doAction(names.contains(QAccessibleActionInterface::showMenuAction())
                                                ? QAccessibleActionInterface::showMenuAction()
                                                : QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        Graph g;
        ViewerSession s = studio();
        s.connected = true;
        g.model->viewing.upsert(s);
        ScreenShareView view(g.model, "v1");
        view.resize(800, 600);
        view.show();
        for (int i = 0; i < 50 && !(view.windowHandle() && view.windowHandle()->isExposed()); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        auto* button = view.findChild<QToolButton*>("modeMenu");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), "Mode: View Only");

        QPointer<QMenu> shown;
        bool openAfterRedraws = false;
        bool chose = false;
        // While the menu is up: the session changes and the tick redraws; a little later the menu
        // must still be the one shown, and its item is chosen.
        QTimer::singleShot(150, &view, [&] {
            shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            s.banner = "Sending notes.txt… 40%";
            g.model->viewing.upsert(s);
            view.redraw();
            QTimer::singleShot(150, &view, [&] {
                auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                openAfterRedraws = shown && popup == shown && shown->isVisible();
                if (openAfterRedraws) {
                    if (std::string(road.name) == "mouse") {
                        screenshotWithPopup(view, *popup, "screen-share-mode-menu");
                    }
                    if (QAction* control = itemNamed(*popup, "View & Control")) {
                        clickItem(*popup, *control);
                        chose = true;
                    }
                }
                if (auto* still = QApplication::activePopupWidget()) still->close();
            });
        });
        road.open(*button);
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        g.clock.runPending();
        EXPECT_TRUE(openAfterRedraws);
        EXPECT_TRUE(chose);
        EXPECT_EQ(g.core->modes, (std::vector<std::string>{"v1 control"}));
        ASSERT_TRUE(g.model->viewing.session("v1"));
        EXPECT_EQ(g.model->viewing.session("v1")->mode, ScreenShareMode::control);
        // The items follow the mode: the check mark moved, the button reads the new mode.
        EXPECT_EQ(button->accessibleName(), "Mode: View & Control");
        ASSERT_NE(button->menu(), nullptr);
        EXPECT_NE(itemNamed(*button->menu(), "View & Control  ✓"), nullptr);
        EXPECT_EQ(itemNamed(*button->menu(), "View Only  ✓"), nullptr);
    }
}

// A session that ended with control granted and the curtain up (the other computer's program died
// under its curtain): the window keeps saying why, and none of its controls is live or drawn as on.
TEST_F(ScreenShareViewTest, AnEndedSessionsWindowOffersNoLiveControl) {
    Graph g;
    ViewerSession s = studio();
    s.mode = ScreenShareMode::control;
    s.control = ControlStatus::granted();
    s.curtainUp = true;
    s.isDrawing = true;
    s.closed = SessionClose{CloseKind::hostGone, "connection lost: the host stopped answering", true};
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    shot(view, "screen-share-ended-under-curtain");
    EXPECT_EQ(view.findChild<QLabel*>("controlBanner")->isVisibleTo(&view), false);
    auto* curtain = view.findChild<QToolButton*>("curtainToggle");
    auto* drawing = view.findChild<QToolButton*>("drawingToggle");
    for (QToolButton* control : {curtain, drawing, view.modeButton()}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        // Pressed as a click would (the mode menu's own way in is the assistive tools' action, below).
        if (control != view.modeButton()) control->click();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(a && a->actionInterface());
        EXPECT_TRUE(a->actionInterface()->actionNames().isEmpty()) << control->objectName().toStdString();
    }
    g.clock.runPending();
    EXPECT_TRUE(g.core->curtains.empty());
    EXPECT_TRUE(g.core->drawings.empty());
    EXPECT_EQ(curtain->accessibleName().toStdString(),
              "Raise the curtain: their screen goes dark while you control it");
    EXPECT_EQ(drawing->accessibleName().toStdString(), "Draw on their screen");
    // Nothing behind the strip's symbols is the blue of a toggle that is on.
    const QImage picture = view.grab().toImage();
    for (QToolButton* toggle : {curtain, drawing}) {
        const QRect area(toggle->mapTo(&view, QPoint(0, 0)), toggle->size());
        int blue = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (picture.pixelColor(x, y) == QColor(0x0a, 0x60, 0xd0)) ++blue;
        EXPECT_EQ(blue, 0) << toggle->objectName().toStdString();
    }

    // The same window while the session is only being tried again offers them as before.
    s.closed->final = false;
    g.model->viewing.upsert(s);
    EXPECT_TRUE(curtain->isEnabled());
    EXPECT_TRUE(drawing->isEnabled());
    EXPECT_TRUE(view.modeButton()->isEnabled());
    EXPECT_EQ(curtain->accessibleName().toStdString(), "Lower the curtain");
}

TEST_F(ScreenShareViewTest, PasswordSheet) {
    Graph g;
    ViewerSession s = studio();
    s.asksPassword = true;
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    shot(view, "screen-share-password");
    ASSERT_TRUE(view.passwordSheet()->isVisible());
    view.submitPassword();  // empty: nothing
    g.clock.runPending();
    EXPECT_TRUE(g.core->passwords.empty());
    view.passwordField()->setText("hunter2");
    view.submitPassword();
    g.clock.runPending();
    EXPECT_EQ(g.core->passwords, (std::vector<std::optional<std::string>>{"hunter2"}));
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    EXPECT_FALSE(view.passwordSheet()->isVisible());

    s.asksPassword = true;
    s.passwordWasWrong = true;
    g.model->viewing.upsert(s);
    EXPECT_TRUE(view.passwordSheet()->isVisible());
    view.cancelPassword();
    g.clock.runPending();
    EXPECT_EQ(g.core->passwords.back(), std::nullopt);
}

TEST_F(ScreenShareViewTest, LocalPreviewStopsTheRightSharing) {
    Graph g;
    LocalPreviewView preview(g.model);
    preview.resize(480, 300);
    ::testing::shell::screenshot(preview, ORBENVAILE_SCREENSHOTS, "local-preview");
    preview.stopSharing();  // no call share: the viewers go
    g.clock.runPending();
    CallSnapshot sharing = CallSnapshot::idle();
    sharing.phase = CallPhase::connected;
    sharing.isSharingScreen = true;
    g.model->call.setSnapshot(sharing);
    preview.stopSharing();  // the call's share goes, the viewers stay
    g.clock.runPending();
    EXPECT_EQ(g.core->stops, (std::vector<std::string>{"viewers: stopped by the person at the Mac", "call share off"}));

    placePreviewWindow(preview);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(preview.pos(), QPoint(area.right() + 1 - 480 - 20, area.bottom() + 1 - 300 - 20));
}

}  // namespace
}  // namespace Orbenvaile::screen_share
