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
#include <QLineEdit>
#include <QToolButton>

#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::screen_share {
namespace {

class PasswordRecorder final : public LiveCore {
public:
    PasswordRecorder() : LiveCore("this-device") {}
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
