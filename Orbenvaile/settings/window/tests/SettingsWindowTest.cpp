// The settings window drawn under Xvfb from a model graph over fakes: its sections follow the
// models, its invitation field behaves as the view model says, and screenshots of its main states
// are kept and checked.
#include "Orbenvaile/settings/SettingsWindow.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>

#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/main_window/Widgets.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::settings {
namespace {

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

using Graph = ::testing::shell::ModelGraph<InviteRecorder>;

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
    for (auto* box : window.findChildren<QGroupBox*>()) titles.push_back(box->accessibleName().toStdString());
    return titles;
}

void screenshot(QWidget& window, const std::string& name) {
    ASSERT_EQ(window.size(), QSize(450, 650));
    ::testing::shell::screenshot(window, ORBENVAILE_SCREENSHOTS, name);
}

using SettingsWindowTest = ::testing::shell::XvfbWindowTest;

TEST_F(SettingsWindowTest, SignedOutHasNoTeamSection) {
    Graph g;
    SettingsWindow window(g.model, [] { return std::optional<std::string>("Studio"); });
    for (auto* box : window.findChildren<QGroupBox*>())  // drawn as written, "&" included
        EXPECT_EQ(box->title().replace("&&", "&"), box->accessibleName());
    EXPECT_EQ(sectionTitles(window), (std::vector<std::string>{"Connection", "This computer", "Permissions", "Screen sharing",
                                                               "Audio & Video", "Microphone", "Missed calls",
                                                               "About"}));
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
    // Bo's role menu is labelled by his badge with its chevron; Ann's own row shows the plain badge.
    QToolButton* menu = nullptr;
    for (auto* b : window.findChildren<QToolButton*>())
        if (b->accessibleName() == "Role of Bo: Member") menu = b;
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->findChild<QLabel*>("role"), nullptr);
    EXPECT_EQ(menu->findChild<QLabel*>("role")->text(), "Member");
    bool chevron = false;
    for (auto* l : menu->findChildren<QLabel*>()) chevron |= l->property("symbol").toString() == "chevron.down";
    EXPECT_TRUE(chevron);
    std::vector<std::string> badges;
    for (auto* l : window.findChildren<QLabel*>("role")) badges.push_back(l->text().toStdString());
    EXPECT_EQ(std::count(badges.begin(), badges.end(), "Admin"), 2);  // the header's and Ann's
    EXPECT_EQ(window.findChildren<main_window::AvatarTile*>("avatar").size(), 2u);  // one per member
    screenshot(window, "settings-admin-team");
    window.sendInvite();
    EXPECT_TRUE(field->text().isEmpty());
    g.clock.runPending();
    EXPECT_EQ(g.core->invited, std::vector<std::string>{"dee@example.com"});

    // A denied camera's button hands its pane's address to the desktop.
    std::vector<std::string> opened;
    g.permissions.video = AuthorizationStatus::denied;
    SettingsWindow withPanes(g.model, {}, [&](const std::string& a) { opened.push_back(a); });
    g.model->settings.refreshPermissions();
    QApplication::processEvents();
    for (auto* b : withPanes.findChildren<QPushButton*>())
        if (b->accessibleName() == "Camera: Open Settings") b->click();
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"});

    // What is typed survives a redraw.
    window.inviteField()->setText("half@");
    window.redraw();
    EXPECT_EQ(window.inviteField()->text(), "half@");
}

// The window's slots stand in for the sections it does not make: plain labels here.
TEST_F(SettingsWindowTest, SlotsSitBeforeAboutAndSurviveRedraws) {
    Graph g;
    SettingsSlots placed;
    const std::vector<std::string> names{"usage", "crash", "errors", "feedback"};
    std::vector<QPointer<QWidget>> made;
    for (const auto& name : names) {
        auto* section = new QLabel(QString::fromStdString("Slot " + name));
        section->setObjectName(QString::fromStdString(name));
        made.emplace_back(section);
        placed.sections.push_back(section);
    }
    int grants = 0;
    placed.grantAccessibility = [&] { ++grants; };
    placed.licences = [] { return std::string("libfoo: MIT"); };
    SettingsWindow window(g.model, {}, {}, std::move(placed));

    // Each slot sits, in order, after "Missed calls" and before "About", in the sections' list.
    const auto order = [&] {
        std::vector<std::string> seen;
        auto* content = window.findChild<QScrollArea*>("settingsSections")->widget();
        for (int i = 0; i < content->layout()->count(); ++i) {
            QWidget* w = content->layout()->itemAt(i)->widget();
            if (w == nullptr) continue;
            if (auto* box = qobject_cast<QGroupBox*>(w)) seen.push_back(box->accessibleName().toStdString());
            else seen.push_back(w->objectName().toStdString());
        }
        return seen;
    };
    const std::vector<std::string> expected{"Connection", "This computer", "Permissions", "Screen sharing", "Audio & Video",
                                            "Microphone", "Missed calls", "usage", "crash", "errors", "feedback", "About"};
    EXPECT_EQ(order(), expected);
    g.model->session.snapshot.set(adminWithTeam());
    QApplication::processEvents();
    window.redraw();
    for (const auto& section : made) {
        ASSERT_FALSE(section.isNull());
        EXPECT_TRUE(section->isVisibleTo(&window));
    }
    auto withTeam = expected;
    withTeam.insert(withTeam.begin() + 1, "Team");
    EXPECT_EQ(order(), withTeam);

    // "Grant Access…" is offered while the control service needs permission, and hands over.
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    QApplication::processEvents();
    QPushButton* grant = nullptr;
    QPushButton* licence = nullptr;
    for (auto* b : window.findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Accessibility: Grant Access…") grant = b;
        if (b->text() == "Open-source licences…") licence = b;
    }
    ASSERT_NE(grant, nullptr);
    ASSERT_NE(licence, nullptr);
    grant->click();
    EXPECT_EQ(grants, 1);
    // The licences open as a sheet over the window, once however often asked; "Done" closes it.
    licence->click();
    licence->click();
    QWidget* sheet = window.licencesSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(window.findChildren<QWidget*>("licences").size(), 1);
    EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("licenceText")->toPlainText(), "libfoo: MIT");
    sheet->findChild<QPushButton*>("done")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.licencesSheet(), nullptr);
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");
    scroll->ensureWidgetVisible(made[0], 0, 0);
    screenshot(window, "settings-slots");
}

// Without slots the accessibility grant does nothing, and the microphone gate writes the model.
TEST_F(SettingsWindowTest, MicrophoneGateWritesTheModel) {
    Graph g;
    SettingsWindow window(g.model, {});
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    QApplication::processEvents();
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->accessibleName() == "Accessibility: Grant Access…" || b->text() == "Open-source licences…") b->click();
    // Without a list the sheet says so.
    ASSERT_NE(window.licencesSheet(), nullptr);
    EXPECT_EQ(window.licencesSheet()->findChild<QPlainTextEdit*>("licenceText")->toPlainText().toStdString(),
              main_window::licencesMissing);
    auto* gate = window.findChild<QCheckBox*>("gate");
    ASSERT_NE(gate, nullptr);
    const bool was = g.model->settings.micGateEnabled().get();
    gate->setChecked(!was);
    EXPECT_EQ(g.model->settings.micGateEnabled().get(), !was);
}

}  // namespace
}  // namespace Orbenvaile::settings
