// The popover's screens drawn offscreen in their main states; each picture is kept under the build
// folder's screenshots for a look, and checked for what it must show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QSlider>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>

#include "Orbenvaile/main_window/Widgets.hpp"

namespace Orbenvaile::main_window {
namespace {

class WidgetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "widgets-test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QDir().mkpath(ORBENVAILE_SCREENSHOTS);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    // Keeps the picture and checks that something was drawn.
    static void shoot(QWidget& w, const char* file) {
        w.ensurePolished();
        w.adjustSize();
        const QImage image = w.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(image.width(), 0);
        EXPECT_TRUE(image.save(QString(ORBENVAILE_SCREENSHOTS) + "/" + file));
    }
    template <class T>
    static std::string textOf(QWidget& w, const char* name) {
        const auto* child = w.findChild<T*>(name);
        return child ? child->text().toStdString() : std::string("<none>");
    }
    static QApplication* app_;
};
QApplication* WidgetsTest::app_ = nullptr;

TEST_F(WidgetsTest, SignInScreenBusyAndIdle) {
    SessionSnapshot s;
    s.notice = "Sign-in is not set up in this build of Orbenvaile yet.";
    LoginView idle(loginScreen(s, std::string("That did not work.")));
    shoot(idle, "login.png");
    EXPECT_EQ(textOf<QLabel>(idle, "subtitle"), "Sign in to see your colleagues");
    EXPECT_EQ(textOf<QLabel>(idle, "failure"), "That did not work.");
    std::optional<SignInProvider> asked;
    idle.onSignIn = [&](SignInProvider p) { asked = p; };
    idle.findChild<QPushButton*>("g.circle.fill")->click();
    EXPECT_EQ(asked, SignInProvider::google);

    s.state = SessionState::signingIn;
    LoginView busy(loginScreen(s, std::nullopt));
    shoot(busy, "login-busy.png");
    EXPECT_EQ(textOf<QLabel>(busy, "subtitle"), "Connecting...");
    EXPECT_FALSE(busy.findChild<QPushButton*>("apple.logo"));
}

TEST_F(WidgetsTest, TeamWelcomeCreatesOnceWhateverReturnIsPressed) {
    SessionSnapshot s;
    s.account = Account{"u", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    s.canCreateTeam = true;
    s.invites = {{"t1", "Acme", std::string("Bo")}};
    CompanyView view(s);
    std::vector<std::string> created;
    view.onCreate = [&](std::string name) { created.push_back(name); };
    auto* field = view.findChild<QLineEdit*>("teamName");
    auto* create = view.findChild<QPushButton*>("create");
    field->setText(" a ");
    EXPECT_FALSE(create->isEnabled());
    emit field->returnPressed();
    EXPECT_TRUE(created.empty());
    field->setText("Acme Two");
    EXPECT_TRUE(create->isEnabled());
    shoot(view, "company.png");
    emit field->returnPressed();
    emit field->returnPressed();
    EXPECT_EQ(created, std::vector<std::string>{"Acme Two"});
    EXPECT_EQ(create->text().toStdString(), "Creating…");
    shoot(view, "company-creating.png");
    EXPECT_EQ(textOf<QLabel>(view, "welcome"), "Welcome, Ann");

    SessionSnapshot member;
    CompanyView noTeam(member);
    shoot(noTeam, "company-no-team.png");
    EXPECT_EQ(textOf<QLabel>(noTeam, "noTeamText"),
              "This account is not part of a team yet. Once an admin invites your email, the invitation shows here.");
}

TEST_F(WidgetsTest, MainPanelWithACallAndPeople) {
    Person bo;
    bo.id = "bo";
    bo.name = "Bo";
    bo.isOnline = true;
    bo.appBuild = "812";
    Person cy;
    cy.id = "cy";
    cy.name = "Cy";
    SessionSnapshot s;
    s.connection = ConnectionState::online;
    s.team = Team{"t", "Acme"};
    CallSnapshot call;
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    call.connectedAt = WallTime(std::chrono::seconds(1000));
    call.isSharingScreen = true;
    MainPanelView::Content c;
    c.teamName = "Acme";
    c.ownName = "Ann";
    c.status = mainStatus(s, call);
    c.callTitle = callSectionTitle(call);
    c.call = callStrip(call, {bo, cy}, s, std::nullopt, WallTime(std::chrono::seconds(1065)));
    c.level = 0.5f;
    c.people = peopleList(s, {bo, cy}, {}, "");
    c.teamRows = {personRow(bo, std::nullopt, false, false, false, PersonRelation::inCallWithYou),
                  personRow(cy, std::nullopt, false, false, false, PersonRelation::offline)};
    MainPanelView view(c);
    shoot(view, "main-in-call.png");
    EXPECT_EQ(textOf<QLabel>(view, "statusText"), "In Call");
    auto* strip = view.findChild<CallStripView*>("callStrip");
    ASSERT_TRUE(strip);
    EXPECT_EQ(textOf<QLabel>(*strip, "status"), "01:05 • Sharing your screen");
    auto* row = view.findChild<PersonRowView*>("person-bo");
    ASSERT_TRUE(row);
    std::optional<RowControl::Action> fired;
    row->onAction = [&](RowControl::Action a) { fired = a; };
    row->findChild<QToolButton*>("phone.down.fill")->click();
    EXPECT_EQ(fired, RowControl::Action::hangUp);
    EXPECT_EQ(textOf<QLabel>(*view.findChild<PersonRowView*>("person-cy"), "status"), "Offline");

    MainPanelView::Content empty;
    empty.ownName = "Ann";
    empty.status = mainStatus(s, CallSnapshot::idle());
    empty.people = peopleList(s, {}, {}, "zz");
    MainPanelView searching(empty);
    shoot(searching, "main-no-match.png");
    EXPECT_EQ(textOf<QLabel>(searching, "emptyTitle"), "No one matches \"zz\"");
}

TEST_F(WidgetsTest, LicencesAndMissedCalls) {
    LicencesView licences("==== Opus ====\nCopyright …");
    shoot(licences, "licences.png");
    bool done = false;
    licences.onDone = [&] { done = true; };
    licences.findChild<QPushButton*>("done")->click();
    EXPECT_TRUE(done);

    const WallTime now = WallTime(std::chrono::seconds(10'000));
    MissedCallsView empty({}, now);
    shoot(empty, "missed-empty.png");
    EXPECT_EQ(textOf<QLabel>(empty, "emptyTitle"), "No missed calls");
    EXPECT_FALSE(empty.findChild<QPushButton*>("clearAll"));
    MissedCall seen{"m1", "bo", "Bo", now - std::chrono::minutes(5), true};
    MissedCall unseen{"m2", "cy", "Cy", now - std::chrono::minutes(2), false};
    MissedCallsView list({unseen, seen}, now);
    shoot(list, "missed.png");
    EXPECT_TRUE(list.findChild<QWidget*>("missed-m2")->findChild<QLabel*>("unseen"));
    EXPECT_FALSE(list.findChild<QWidget*>("missed-m1")->findChild<QLabel*>("unseen"));
    bool cleared = false;
    list.onClearAll = [&] { cleared = true; };
    list.findChild<QPushButton*>("clearAll")->click();
    EXPECT_TRUE(cleared);
}

TEST_F(WidgetsTest, PasswordEditorMicGateAndWatchers) {
    PasswordEditorView editor(PasswordKind::curtain);
    std::vector<std::string> saved;
    editor.onSave = [&](PasswordKind, std::string p) { saved.push_back(p); };
    auto* first = editor.findChild<QLineEdit*>("first");
    auto* second = editor.findChild<QLineEdit*>("second");
    auto* save = editor.findChild<QPushButton*>("save");
    first->setText("12345678");
    second->setText("12345679");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(editor.findChild<QLabel*>("mismatch")->isHidden());
    shoot(editor, "password-mismatch.png");
    second->setText("12345678");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(saved, std::vector<std::string>{"12345678"});

    MicGateView gate(true, -45.0f);
    std::vector<float> thresholds;
    gate.onThreshold = [&](float t) { thresholds.push_back(t); };
    auto* slider = gate.findChild<QSlider*>("threshold");
    slider->setValue(-455);
    slider->setValue(-454);
    EXPECT_EQ(thresholds, (std::vector<float>{-46.0f, -45.0f}));
    EXPECT_EQ(textOf<QLabel>(gate, "thresholdValue"), "-45 dB");
    gate.findChild<QCheckBox*>("gate")->setChecked(false);
    EXPECT_FALSE(slider->isEnabled());
    shoot(gate, "mic-gate-off.png");

    WatchersView watchers({{"4", "Gus", false, false, false, true, true}, {"5", "Bo", false, true, true, false, false}},
                          true);
    shoot(watchers, "watchers.png");
    EXPECT_EQ(textOf<QLabel>(*watchers.findChild<QWidget*>("watcher-4"), "status"),
              "Guest · web browser · watching only");
    std::vector<std::pair<std::string, bool>> asked;
    watchers.onSetMayControl = [&](const Watcher& w, bool may) { asked.emplace_back(w.id, may); };
    watchers.findChild<QWidget*>("watcher-4")->findChild<QPushButton*>("giveControl")->click();
    watchers.findChild<QWidget*>("watcher-5")->findChild<QPushButton*>("viewOnly")->click();
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"4", true}, {"5", false}}));
}

}  // namespace
}  // namespace Orbenvaile::main_window
