// The settings window drawn under Xvfb from a model graph over fakes: its sections follow the
// models, its invitation field behaves as the view model says, and screenshots of its main states
// are kept and checked.
#include "Orbenvaile/settings/SettingsWindow.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <filesystem>

#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/ManualClock.hpp"
#include "dispatch/Log.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/shell/Fakes.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"

namespace Orbenvaile::settings {
namespace {

struct NoAlerts final : Alerts {
    dispatch::Async<int> ask(AlertRequest) override { co_return 0; }
};

// The facade of this build, recording the invitations it is asked for.
class InviteRecorder final : public LiveCore {
public:
    InviteRecorder() : LiveCore("this-device") {}
    std::vector<std::string> invited;
    Async<> invite(std::string email) override {
        invited.push_back(email);
        co_return;
    }
};

struct Graph {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "main"});
    dispatch::StderrLogSink log;
    OrbenvaileEngine::platform::UserDefaults defaults;
    ::testing::shell::FakePower power;
    ::testing::shell::FakeLoginItem openAtLogin, relaunch;
    ::testing::shell::FakePermissions permissions;
    ::testing::shell::FakeAudio audio;
    ::testing::shell::FakeCameras cameras;
    ::testing::shell::FakeScreens screens;
    NoAlerts alerts;
    std::shared_ptr<InviteRecorder> core = std::make_shared<InviteRecorder>();
    std::shared_ptr<AppModel> model = AppModel::make(AppModelDeps{
        core, nullptr, nullptr, *main, clock, log, defaults, power, alerts,
        SettingsSystem{openAtLogin, relaunch, permissions, audio, cameras, screens}});
};

SessionSnapshot adminWithTeam() {
    SessionSnapshot s;
    s.state = SessionState::ready;
    s.connection = ConnectionState::online;
    s.account = Account{"u1", "Ann", "ann@example.com", std::nullopt, SignInProvider::google};
    s.team = Team{"t-8f2c", "Design"};
    s.role = TeamRole::admin;
    s.members = {{"u1", "ann@example.com", "Ann", TeamRole::admin, std::nullopt},
                 {"u2", "bo@example.com", "Bo", TeamRole::member, std::nullopt}};
    s.pendingInvites = {"cy@example.com"};
    s.deviceID = std::string(64, 'a');
    return s;
}

std::vector<std::string> sectionTitles(QWidget& window) {
    std::vector<std::string> titles;
    for (auto* box : window.findChildren<QGroupBox*>()) titles.push_back(box->title().toStdString());
    return titles;
}

// Grabs the window, keeps the picture and checks it: the window's size and more than one colour.
void screenshot(QWidget& window, const std::string& name) {
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage image = window.grab().toImage();
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    const std::string file = std::string(ORBENVAILE_SCREENSHOTS) + "/" + name + ".png";
    ASSERT_TRUE(image.save(QString::fromStdString(file))) << file;
    const QImage back(QString::fromStdString(file));
    EXPECT_EQ(back.width(), 450);
    EXPECT_EQ(back.height(), 650);
    const QRgb first = back.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < back.height() && !varied; y += 3)
        for (int x = 0; x < back.width() && !varied; x += 3) varied = back.pixel(x, y) != first;
    EXPECT_TRUE(varied) << file << " is one colour";
}

class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1024, 768, why).release();
        if (xvfb_ == nullptr) return;
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "settings-window-test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete xvfb_;
    }
    void SetUp() override {
        if (app_ == nullptr) GTEST_SKIP() << "no Xvfb";
    }
    static inline OrbenvaileMediaTesting::Xvfb* xvfb_ = nullptr;
    static inline QApplication* app_ = nullptr;
};

TEST_F(SettingsWindowTest, SignedOutHasNoTeamSection) {
    Graph g;
    SettingsWindow window(g.model, [] { return std::optional<std::string>("Studio"); });
    EXPECT_EQ(sectionTitles(window), (std::vector<std::string>{"Connection", "This Mac", "Permissions", "Screen sharing",
                                                               "Audio & Video", "Missed calls", "About"}));
    EXPECT_EQ(window.findChild<QLabel*>("accountLine")->text(), "Not signed in");
    EXPECT_EQ(window.findChild<QLabel*>("deviceID")->text(), "—");
    screenshot(window, "settings-signed-out");
}

TEST_F(SettingsWindowTest, AdminSeesTheTeamAndInvites) {
    Graph g;
    SettingsWindow window(g.model, [] { return std::optional<std::string>("Studio"); });
    g.model->session.snapshot.set(adminWithTeam());
    QApplication::processEvents();
    ASSERT_EQ(sectionTitles(window).at(1), "Team");
    EXPECT_EQ(window.findChild<QLabel*>("connectionStatus")->text(), "● Online");
    EXPECT_EQ(window.findChild<QLabel*>("accountLine")->text(), "ann@example.com");

    QLineEdit* field = window.inviteField();
    ASSERT_NE(field, nullptr);
    QPushButton* invite = nullptr;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->text() == "Invite") invite = b;
    ASSERT_NE(invite, nullptr);
    EXPECT_FALSE(invite->isEnabled());
    field->setText("  dee@example.com ");
    EXPECT_TRUE(invite->isEnabled());
    screenshot(window, "settings-admin-team");
    window.sendInvite();
    EXPECT_TRUE(field->text().isEmpty());
    g.clock.runPending();
    EXPECT_EQ(g.core->invited, std::vector<std::string>{"dee@example.com"});

    // What is typed survives a redraw.
    window.inviteField()->setText("half@");
    window.redraw();
    EXPECT_EQ(window.inviteField()->text(), "half@");
}

}  // namespace
}  // namespace Orbenvaile::settings
