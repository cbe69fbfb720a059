// The settings window drawn under Xvfb from a model graph over fakes: its sections follow the
// models, its invitation field behaves as the view model says, and screenshots of its main states
// are kept and checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <variant>

#include "Orbenvaile/LiveCore/EngineHosts.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/main_window/Widgets.hpp"
#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"
#include "testing/live/FakeSides.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::settings {
namespace {

// The facade of this build, recording the invitations it is asked for.
class InviteRecorder final : public ::testing::shell::IdleCore {
public:
    std::vector<std::string> invited;
    Async<> invite(std::string email) override {
        invited.push_back(email);
        co_return;
    }
    std::vector<std::string> ownDevicesPasswords;
    Async<> setOwnDevicesPassword(std::string password) override {
        ownDevicesPasswords.push_back(std::move(password));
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


    // What is typed survives a redraw.
    window.inviteField()->setText("half@");
    window.redraw();
    EXPECT_EQ(window.inviteField()->text(), "half@");
}

// Rows that say what is true here: keeping awake refused by the system is not ticked and says
// why; with no sound server the microphone and speaker lists say none was found; the team's id
// is named as one; the device id stays on one line beside its name.
TEST_F(SettingsWindowTest, RowsSayWhatIsTrueOnThisComputer) {
    Graph g;
    g.power.refuse = true;
    SettingsWindow window(g.model, [] { return std::optional<std::string>("Studio"); });
    g.model->session.snapshot.set(adminWithTeam());
    g.model->settings.setKeepAwake(true);
    QApplication::processEvents();
    QCheckBox* awake = nullptr;
    for (auto* box : window.findChildren<QCheckBox*>())
        if (box->text().startsWith("Keep this computer awake")) awake = box;
    ASSERT_NE(awake, nullptr);
    EXPECT_FALSE(awake->isChecked()) << "ticked while the system refused";
    bool told = false;
    for (auto* l : window.findChildren<QLabel*>())
        told |= l->text().startsWith("The system did not let Orbenvaile keep this computer awake");
    EXPECT_TRUE(told);
    for (const char* name : {"Microphone", "Speakers"}) {
        QComboBox* list = nullptr;
        for (auto* c : window.findChildren<QComboBox*>())
            if (c->accessibleName() == name) list = c;
        ASSERT_NE(list, nullptr) << name;
        ASSERT_EQ(list->count(), 1) << name;
        EXPECT_EQ(list->currentText().toStdString(),
                  std::string(name) == "Microphone" ? "No microphone found" : "No speakers found");
    }
    EXPECT_EQ(window.findChild<QLabel*>("teamID")->text(), "Team ID t-8f2c");
    auto* device = window.findChild<QLabel*>("deviceID");
    EXPECT_EQ(device->accessibleName().toStdString(), std::string(64, 'a'));
    screenshot(window, "settings-keep-awake-refused");
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");
    scroll->ensureWidgetVisible(device);
    QApplication::processEvents();
    EXPECT_TRUE(device->text() == device->accessibleName() || device->text().count(QString::fromUtf8("…")) == 1)
        << device->text().toStdString();
    screenshot(window, "settings-device-id");
    g.power.refuse = false;
    g.model->settings.setKeepAwake(true);
    QApplication::processEvents();
    for (auto* box : window.findChildren<QCheckBox*>()) {
        if (box->text().startsWith("Keep this computer awake")) {
            EXPECT_TRUE(box->isChecked()) << "held at the second ask";
        }
    }
}

// The confirmation before deleting the account is written in this platform's words, title, text
// and buttons alike.
TEST_F(SettingsWindowTest, DeleteAccountConfirmationSaysComputers) {
    Graph g;
    SettingsWindow window(g.model, {});
    g.model->session.snapshot.set(adminWithTeam());
    QApplication::processEvents();
    QPushButton* remove = nullptr;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->accessibleName() == "Delete account…") remove = b;
    ASSERT_NE(remove, nullptr);

    // The box runs its own loop: it is read, kept as a picture and cancelled from inside it.
    QStringList shown;
    int looks = 0;
    std::function<void()> look = [&] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "deleteAccountConfirmation" && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) {
            if (++looks < 100) {
                QTimer::singleShot(10, look);
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();  // never left waiting in the box's loop
            }
            return;
        }
        shown << box->windowTitle() << box->text();
        for (QAbstractButton* b : box->buttons()) shown << b->text();
        ::testing::shell::screenshot(*box, ORBENVAILE_SCREENSHOTS, "delete-account-confirmation");
        box->button(QMessageBox::Cancel)->click();
    };
    QTimer::singleShot(0, look);
    remove->click();
    ASSERT_FALSE(shown.isEmpty()) << "no confirmation came up";
    EXPECT_EQ(shown.at(0).toStdString(), "Delete your Orbenvaile account?");
    EXPECT_EQ(shown.at(1).toStdString(),
              "Your account, your computers and your team membership are removed for good. This cannot be undone.");
    for (const QString& text : shown) EXPECT_FALSE(text.contains("Mac")) << text.toStdString();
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

    // "Grant Access…" is offered while the desktop's portal has not allowed input yet, and hands over.
    g.permissions.session = DesktopAccess{true, DesktopAccess::Control::portal, std::nullopt};
    g.model->settings.refreshPermissions();
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    QApplication::processEvents();
    QPushButton* grant = nullptr;
    QPushButton* licence = nullptr;
    for (auto* b : window.findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Remote control: Grant Access…") grant = b;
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
    g.permissions.session = DesktopAccess{true, DesktopAccess::Control::portal, std::nullopt};
    g.model->settings.refreshPermissions();
    SettingsWindow window(g.model, {});
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    QApplication::processEvents();
    int pressed = 0;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->accessibleName() == "Remote control: Grant Access…" || b->text() == "Open-source licences…") {
            b->click();
            ++pressed;
        }
    EXPECT_EQ(pressed, 2);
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

// Without a sound system the microphone row does not claim access to a microphone; once one with
// an input shows up, it does, from the next look at the window.
TEST_F(SettingsWindowTest, MicrophoneRowSaysWhenThereIsNone) {
    Graph g;
    SettingsWindow window(g.model, {});
    const auto microphone = [&] {
        QApplication::processEvents();
        return window.findChild<QLabel*>("permission Microphone")->text().toStdString();
    };
    EXPECT_EQ(microphone(), "No microphone found");
    g.audio.list = {{"out-1", "Speakers", false, true}};
    g.model->settings.refreshDevices();
    EXPECT_EQ(microphone(), "No microphone found") << "an output alone is no microphone";
    g.audio.list.push_back({"in-1", "Headset", true, false});
    window.show();  // shown: the devices are read again
    EXPECT_EQ(microphone(), "Granted");
    window.hide();
}

// The permission rows keep their own sentences on every session and say below them what is true on
// the session they are drawn on: no camera, the screen granted on X11 or asked for by a Wayland
// desktop, control through XTEST or the portal, and "Open Settings" only where the desktop's
// settings program is installed, which it then opens. "Unattended access" names the control row.
TEST_F(SettingsWindowTest, PermissionRowsSayWhatIsTrueOnThisSession) {
    Graph g;
    SettingsWindow window(g.model, {});
    g.model->hosting.helper.set(ControlServiceState::ready);
    const auto row = [&](const std::string& title) {
        QApplication::processEvents();
        auto* l = window.findChild<QLabel*>(QString::fromStdString("permission " + title));
        return l ? l->text().toStdString() : std::string("<no row>");
    };
    const auto unattendedLabel = [&]() -> QLabel* {
        QApplication::processEvents();
        for (auto* l : window.findChildren<QLabel*>())
            if (l->text().startsWith("Your own computers, signed in")) return l;
        return nullptr;
    };
    const auto unattended = [&] {
        QLabel* l = unattendedLabel();
        return l ? l->text().toStdString() : std::string("<no text>");
    };
    const auto permissionsShot = [&](const std::string& name) {
        window.show();
        QApplication::processEvents();
        auto* box = window.findChild<QGroupBox*>("Permissions");
        auto* scroll = window.findChild<QScrollArea*>("settingsSections");
        scroll->verticalScrollBar()->setValue(box->mapTo(scroll->widget(), QPoint(0, 0)).y() - 8);
        screenshot(window, name);
        window.hide();
    };
    const std::string granted = "Granted: people you allow can control this computer";
    const std::string needed =
        "Needed to let people you allow control this computer, and for the curtain. Without it this computer can be "
        "viewed, not controlled";
    const std::string ownComputers =
        "Your own computers, signed in to your account and with your own-devices password, can connect without "
        "anyone here accepting.";
    // An X11 session without a camera or a settings program.
    g.permissions.session = DesktopAccess{false, DesktopAccess::Control::xtest, std::nullopt};
    g.model->settings.refreshPermissions();
    EXPECT_EQ(row("Camera"), "No camera");
    EXPECT_EQ(row("Screen capture"), "Granted");
    EXPECT_EQ(row("Screen capture here"), "This X11 session lets Orbenvaile capture the screen.");
    EXPECT_EQ(row("Remote control"), granted);
    EXPECT_EQ(row("Remote control here"), "Through XTEST on this X11 session.");
    EXPECT_EQ(row("Screen recording"), "<no row>");
    EXPECT_EQ(row("Accessibility"), "<no row>");
    EXPECT_EQ(unattended(), ownComputers);
    permissionsShot("settings-permissions-x11");

    // The same session while XTEST cannot post input.
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    EXPECT_EQ(row("Remote control"), needed);
    EXPECT_EQ(row("Remote control here"), "XTEST is not available on this display.");
    const auto offered = [&](const QString& name) {
        QApplication::processEvents();
        for (auto* b : window.findChildren<QPushButton*>())
            if (b->accessibleName() == name) return true;
        return false;
    };
    // Nothing to press: XTEST does not come later to the same display.
    EXPECT_FALSE(offered("Remote control: Grant Access…"));
    EXPECT_EQ(unattended(), ownComputers + " Control also needs the Remote control permission (Permissions, below).");
    permissionsShot("settings-permissions-x11-no-xtest");
    window.show();
    window.findChild<QScrollArea*>("settingsSections")->ensureWidgetVisible(unattendedLabel());
    screenshot(window, "settings-unattended-x11-no-xtest");
    window.hide();
    g.model->hosting.helper.set(ControlServiceState::ready);

    // A GNOME Wayland session with a camera this user may not open.
    g.permissions.session = DesktopAccess{true, DesktopAccess::Control::portal, "GNOME Settings"};
    g.permissions.video = AuthorizationStatus::denied;
    g.cameras.list = {{"/dev/video0", "Integrated Camera"}};
    g.model->settings.refreshDevices();
    g.model->settings.refreshPermissions();
    EXPECT_EQ(row("Camera"), "Denied: needed to show your face in calls");
    EXPECT_EQ(row("Screen capture"), "The desktop asks when sharing starts");
    EXPECT_EQ(row("Screen capture here"), "<no row>");
    EXPECT_EQ(row("Remote control"), granted);
    EXPECT_EQ(row("Remote control here"), "Through the desktop's portal on this Wayland session.");
    permissionsShot("settings-permissions-wayland");
    // A portal that has not allowed input yet may still: it is asked again from the row.
    g.model->hosting.helper.set(ControlServiceState::needsPermission);
    EXPECT_TRUE(offered("Remote control: Grant Access…"));
    permissionsShot("settings-permissions-wayland-portal-not-yet");
    g.model->hosting.helper.set(ControlServiceState::ready);
    QPushButton* open = nullptr;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->accessibleName() == "Camera: Open Settings") open = b;
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(g.permissions.settingsOpened, 1);

    // Without a settings program there is nothing to offer.
    g.permissions.session.settingsApp.reset();
    g.model->settings.refreshPermissions();
    QApplication::processEvents();
    for (auto* b : window.findChildren<QPushButton*>()) EXPECT_NE(b->accessibleName(), "Camera: Open Settings");
}

// The facade over the program's sides on fakes, hosting on the fake engine, with the core's
// password records in a secret store in memory and the always-allowed list in the fake account
// engine: what the settings window stores is what the host and the curtain would read.
struct HostParts {
    HostParts(dispatch::Executor& main, dispatch::ManualClock& clock)
        : fakes(main, clock, {.host = [this](live::LiveHost::Deps& d) {
                    d.passwords = &passwords;
                    d.passwordFlags = [this] {
                        return std::pair{passwords.ownDevicesPasswordIsSet(), passwords.curtainPasswordIsSet()};
                    };
                }}) {}

    std::shared_ptr<OrbenvaileEngine::SecretStore> secrets = OrbenvaileEngine::memorySecretStore();
    live::EnginePasswords passwords{[this] { return secrets; }};
    OrbenvaileLiveTesting::FakeSides fakes;
    OrbenvaileLiveTesting::FakeHostEngineFactory& engines = fakes.hostEngines;
    OrbenvaileLiveTesting::FakeAccountEngine& hostAccount = fakes.hostAccount;
};

class HostingCore final : public HostParts, public LiveCore {
public:
    HostingCore(dispatch::Executor& main, dispatch::ManualClock& clock)
        : HostParts(main, clock), LiveCore(fakes.facade()) {}
};

struct HostedGraph {
    ::testing::shell::ModelGraph<HostingCore> g;
    OrbenvaileLiveTesting::FakeHostEngineFactory& engines = g.core->engines;
    OrbenvaileLiveTesting::FakeAccountEngine& account = g.core->hostAccount;
    live::EnginePasswords& passwords = g.core->passwords;

    HostedGraph() {
        g.core->host().hasIdentity = true;
        g.core->host().startHosting();
        g.model->start();
        // At start the account side reads the passwords and the list once.
        g.core->host().reloadAllowedPeople();
        settle();
    }
    ~HostedGraph() { g.core->host().stopHosting(); }

    // Runs the jobs and the store's work, then lets the window redraw.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            g.clock.runPending();
            QApplication::processEvents();
        }
    }
};

QPushButton* button(QWidget& in, const QString& accessibleName) {
    for (auto* b : in.findChildren<QPushButton*>())
        if (b->accessibleName() == accessibleName) return b;
    return nullptr;
}

std::string passwordState(QWidget& window, const char* row) {
    auto* block = window.findChild<QWidget*>(row);
    return block ? block->findChild<QLabel*>("state")->text().toStdString() : "<no row>";
}

void accessShot(SettingsWindow& window, const std::string& name) {
    window.show();
    QApplication::processEvents();
    auto* rows = window.findChild<QWidget*>("accessRows");
    ASSERT_NE(rows, nullptr);
    // The rows at the top of the view, with what follows them below.
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");
    scroll->verticalScrollBar()->setValue(rows->mapTo(scroll->widget(), QPoint(0, 0)).y() - 8);
    screenshot(window, name);
}

// Types into the open editor and answers whether "Save" may be pressed and the mismatch note shows.
std::pair<bool, bool> typeInEditor(SettingsWindow& window, const QString& first, const QString& second) {
    QWidget* editor = window.passwordEditor();
    if (editor == nullptr) return {false, false};
    editor->findChild<QLineEdit*>("first")->setText(first);
    editor->findChild<QLineEdit*>("second")->setText(second);
    return {editor->findChild<QPushButton*>("save")->isEnabled(), !editor->findChild<QLabel*>("mismatch")->isHidden()};
}

// On a session where the curtain never rises (Wayland) the curtain password row says so first,
// before its own note, and not on the own-devices row.
TEST_F(SettingsWindowTest, TheCurtainRowSaysFirstWhenTheSessionNeverLetsItRise) {
    HostedGraph h;
    SettingsWindow window(h.g.model, [] { return std::optional<std::string>("Studio"); });
    h.settle();
    EXPECT_EQ(window.findChild<QWidget*>("curtainPassword")->findChild<QLabel*>("unavailable"), nullptr);
    const std::string why =
        "The curtain cannot rise in this session: the desktop lets no program shut out this computer's keyboard "
        "and mouse. It can in an X11 session.";
    h.g.model->hosting.curtainUnavailable.set(why);
    h.settle();
    auto* block = window.findChild<QWidget*>("curtainPassword");
    auto* said = block->findChild<QLabel*>("unavailable");
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text().toStdString(), why);
    auto* note = block->findChild<QLabel*>("note");
    EXPECT_LT(block->layout()->indexOf(said), block->layout()->indexOf(note));
    EXPECT_EQ(window.findChild<QWidget*>("ownDevicesPassword")->findChild<QLabel*>("unavailable"), nullptr);
    accessShot(window, "settings-curtain-wayland");
    window.hide();
}

// The access rows in the real window, from nothing set through setting, listing and removing.
TEST_F(SettingsWindowTest, AccessRowsSetAndRemovePasswordsAndPeople) {
    HostedGraph h;
    SettingsWindow window(h.g.model, [] { return std::optional<std::string>("Studio"); });
    h.settle();
    EXPECT_EQ(passwordState(window, "ownDevicesPassword"), "Not set");
    EXPECT_EQ(passwordState(window, "curtainPassword"), "Not set");
    EXPECT_EQ(button(window, "Own-devices password: Remove"), nullptr);
    // Hosting without a relay says how this computer can be reached.
    auto* reach = window.findChild<QLabel*>("reachability");
    ASSERT_NE(reach, nullptr);
    EXPECT_TRUE(h.g.model->hosting.snapshot().get().reachability);
    EXPECT_FALSE(reach->text().isEmpty());
    EXPECT_TRUE(window.findChildren<QWidget*>("allowedPerson").isEmpty());
    EXPECT_TRUE(window.findChild<QWidget*>("alwaysAllowed")->findChild<QLabel*>("note")->text().startsWith("Nobody yet."));
    accessShot(window, "access-nothing-set");

    // The editor: too short, different, then canonically equal texts.
    button(window, "Own-devices password: Set…")->click();
    ASSERT_NE(window.passwordEditor(), nullptr);
    struct Typed {
        QString first, second;
        bool save, mismatch;
    };
    for (const Typed& t : {Typed{"1234567", "1234567", false, false}, Typed{"12345678", "", false, false},
                           Typed{"12345678", "12345679", false, true},
                           Typed{QString::fromUtf8("caf\u00e9 au lait"), QString::fromUtf8("cafe\u0301 au lait"), true, false}})
        EXPECT_EQ(typeInEditor(window, t.first, t.second), std::pair(t.save, t.mismatch)) << t.first.toStdString();
    typeInEditor(window, "12345678", "12345679");
    ::testing::shell::screenshot(*window.passwordEditor(), ORBENVAILE_SCREENSHOTS, "access-editor-mismatch");
    // Cancel keeps nothing: the next opening starts empty.
    window.passwordEditor()->findChild<QPushButton*>("cancel")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.passwordEditor(), nullptr);
    button(window, "Own-devices password: Set…")->click();
    ASSERT_NE(window.passwordEditor(), nullptr);
    EXPECT_TRUE(window.passwordEditor()->findChild<QLineEdit*>("first")->text().isEmpty());
    EXPECT_TRUE(window.passwordEditor()->findChild<QLineEdit*>("second")->text().isEmpty());
    ASSERT_EQ(typeInEditor(window, "correct horse", "correct horse"), std::pair(true, false));
    ::testing::shell::screenshot(*window.passwordEditor(), ORBENVAILE_SCREENSHOTS, "access-editor");
    window.passwordEditor()->findChild<QPushButton*>("save")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.passwordEditor(), nullptr);
    // While it is being stored both rows' buttons wait.
    QApplication::processEvents();
    EXPECT_FALSE(button(window, "Own-devices password: Set…")->isEnabled());
    EXPECT_FALSE(button(window, "Curtain password: Set…")->isEnabled());
    h.settle();
    EXPECT_TRUE(h.passwords.ownDevicesPasswordIsSet());
    EXPECT_FALSE(h.passwords.curtainPasswordIsSet());
    EXPECT_EQ(h.engines.last->calls.back(), "reloadPassword") << "the running host reads it at once";
    EXPECT_EQ(passwordState(window, "ownDevicesPassword"), "Set");
    ASSERT_NE(button(window, "Own-devices password: Change…"), nullptr);
    EXPECT_TRUE(button(window, "Own-devices password: Change…")->isEnabled());
    accessShot(window, "access-own-devices-set");

    // The curtain password is stored as typed first; the curtain checks against it.
    button(window, "Curtain password: Set…")->click();
    ASSERT_EQ(typeInEditor(window, QString::fromUtf8("caf\u00e9 au lait"), QString::fromUtf8("cafe\u0301 au lait")),
              std::pair(true, false));
    window.passwordEditor()->findChild<QLineEdit*>("second")->returnPressed();  // Return saves
    h.settle();
    EXPECT_TRUE(h.passwords.curtainPasswordMatches("caf\u00e9 au lait"));
    EXPECT_EQ(passwordState(window, "curtainPassword"), "Set");
    accessShot(window, "access-both-set");

    // A remembered person, with the time since they last came in.
    const std::int64_t now = h.g.clock.wallMs();
    h.account.addAllowedClient({"dev-bo", "u-bo", "bo@example.com", now - 3'600'000, now - 5 * 60'000});
    h.g.core->host().reloadAllowedPeople();
    h.settle();
    const auto people = window.findChildren<QWidget*>("allowedPerson");
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people[0]->findChild<QLabel*>("name")->text(), "bo@example.com");
    EXPECT_EQ(people[0]->findChild<QLabel*>("when")->text(), "5 minutes ago");
    EXPECT_EQ(window.findChild<QWidget*>("alwaysAllowed")->findChild<QLabel*>("note")->text(),
              "Remembered, still asked every time.");
    accessShot(window, "access-one-person");

    // Removing the curtain password and the person, each at once.
    button(window, "Curtain password: Remove")->click();
    button(window, "Remove bo@example.com")->click();
    h.settle();
    EXPECT_FALSE(h.passwords.curtainPasswordIsSet());
    EXPECT_TRUE(h.passwords.ownDevicesPasswordIsSet());
    EXPECT_TRUE(h.account.records.empty());
    EXPECT_EQ(passwordState(window, "curtainPassword"), "Not set");
    EXPECT_EQ(passwordState(window, "ownDevicesPassword"), "Set");
    EXPECT_TRUE(window.findChildren<QWidget*>("allowedPerson").isEmpty());
    accessShot(window, "access-removed");
}

// A curtain password typed in the editor with keys the curtain's box drops (a tab, an arrow key's
// character) is stored as the box keeps it, so the same keys typed at the curtain take it down.
TEST_F(SettingsWindowTest, ACurtainPasswordSavedCanBeTypedAtTheCurtain) {
    HostedGraph h;
    SettingsWindow window(h.g.model, {});
    h.settle();
    button(window, "Curtain password: Set…")->click();
    const std::u32string keys = U"pass\tword1\uF702";
    const QString typed = QString::fromUcs4(keys.data(), static_cast<qsizetype>(keys.size()));
    ASSERT_EQ(typeInEditor(window, typed, typed), std::pair(true, false));
    window.passwordEditor()->findChild<QPushButton*>("save")->click();
    h.settle();
    ASSERT_TRUE(h.passwords.curtainPasswordIsSet());

    using Entry = OrbenvaileHelperKit::CurtainPasswordEntry;
    Entry box;
    for (const char32_t key : keys) {
        const std::int64_t code = key == U'\t' ? 48 : key == U'\uF702' ? 123 : 0;  // Tab, left arrow, a letter
        box.key(code, QString::fromUcs4(&key, 1).toStdString());
    }
    const Entry::Outcome outcome = box.key(36, "");  // Return
    ASSERT_TRUE(std::holds_alternative<Entry::Submit>(outcome));
    EXPECT_TRUE(h.passwords.curtainPasswordMatches(std::get<Entry::Submit>(outcome).password));
}

// A person the store cannot forget stays listed; the window neither breaks nor pretends.
TEST_F(SettingsWindowTest, AFailedRemovalLeavesThePersonListed) {
    HostedGraph h;
    h.account.addAllowedClient({"dev-cy", "u-cy", std::nullopt, 1, std::nullopt});
    h.g.core->host().reloadAllowedPeople();
    SettingsWindow window(h.g.model, {});
    h.settle();
    const auto people = window.findChildren<QWidget*>("allowedPerson");
    ASSERT_EQ(people.size(), 1);
    EXPECT_EQ(people[0]->findChild<QLabel*>("name")->text(), "u-cy") << "without an address, the account";
    EXPECT_EQ(people[0]->findChild<QLabel*>("when"), nullptr) << "never used: no time";
    h.account.removeFails = true;
    button(window, "Remove u-cy")->click();
    h.settle();
    EXPECT_EQ(window.findChildren<QWidget*>("allowedPerson").size(), 1);
    EXPECT_EQ(h.account.records.size(), 1u);
}

// Runs the queued jobs and lets the window redraw.
void settle(Graph& g) {
    for (int i = 0; i < 3; ++i) {
        g.clock.runPending();
        QApplication::processEvents();
    }
}

// Waits, within a bound, for `window` to be the active one: keys go to the active window.
bool activated(QWidget& window) {
    window.activateWindow();
    // By the clock, not a count of turns: a turn with nothing to do returns at once.
    QElapsedTimer t;
    t.start();
    while (!window.isActiveWindow() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return window.isActiveWindow();
}

// A key pressed and let go where the focus is, as the keyboard gives it.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(at, nullptr) << "no window has the keyboard";
    const QPointer<QWidget> target = at;
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(at, &down);
    if (target) {
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &up);
    }
    QApplication::processEvents();
}

// The own-devices password is typed on the other computers, never at the curtain: its editor asks
// for eight characters or more, the same twice, and saves them as typed, a tab or 200 characters
// among them. The curtain password's editor keeps its own rules.
TEST_F(SettingsWindowTest, AnOwnDevicesPasswordIsSavedAsTyped) {
    Graph g;
    SettingsWindow window(g.model, {});
    settle(g);
    const std::vector<QString> typed = {"pass\tword1", QString(200, 'a'), QString::fromUtf8("pass\x1bword")};
    for (const QString& password : typed) {
        SCOPED_TRACE(password.toStdString());
        button(window, "Own-devices password: Set…")->click();
        ASSERT_NE(window.passwordEditor(), nullptr);
        EXPECT_EQ(typeInEditor(window, password, password), std::pair(true, false));
        EXPECT_EQ(window.passwordEditor()->findChild<QLineEdit*>("first")->text(), password) << "kept whole";
        window.passwordEditor()->findChild<QPushButton*>("save")->click();
        settle(g);
        ASSERT_FALSE(g.core->ownDevicesPasswords.empty());
        EXPECT_EQ(g.core->ownDevicesPasswords.back(), password.toStdString());
    }
    EXPECT_EQ(g.core->ownDevicesPasswords.size(), typed.size());
    // Seven characters, or two that differ, still cannot be saved.
    button(window, "Own-devices password: Set…")->click();
    EXPECT_EQ(typeInEditor(window, "pass\tw1", "pass\tw1"), std::pair(false, false));
    EXPECT_EQ(typeInEditor(window, "pass\tword1", "pass word1"), std::pair(false, true));
    window.passwordEditor()->findChild<QPushButton*>("cancel")->click();
    // The curtain password's fields still drop what the curtain's box drops.
    button(window, "Curtain password: Set…")->click();
    ASSERT_NE(window.passwordEditor(), nullptr);
    typeInEditor(window, "pass\tword1", "pass\tword1");
    EXPECT_EQ(window.passwordEditor()->findChild<QLineEdit*>("first")->text(), "password1");
    window.passwordEditor()->findChild<QPushButton*>("cancel")->click();
}

// A change lower down draws the sections again where the person had them: the scroll position,
// and the focus on the control just used, stay through a tick of "Unattended access" and through a
// password being saved.
TEST_F(SettingsWindowTest, AChangeLowerDownKeepsThePlace) {
    Graph g;
    SettingsWindow window(g.model, {});
    window.show();
    ASSERT_TRUE(activated(window));
    // What showing it asks (the permissions, the devices) has come back and been drawn.
    settle(g);
    settle(g);
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");
    QScrollBar* bar = scroll->verticalScrollBar();
    const auto box = [&] {
        for (auto* b : window.findChildren<QCheckBox*>())
            if (b->accessibleName() == "Unattended access") return b;
        return static_cast<QCheckBox*>(nullptr);
    };
    ASSERT_NE(box(), nullptr);
    // Scrolled down until the box is near the top of the view.
    bar->setValue(box()->mapTo(scroll->widget(), QPoint(0, 0)).y() - 40);
    QApplication::processEvents();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0) << "the box is not lower down";
    ASSERT_TRUE(scroll->viewport()->rect().contains(box()->mapTo(scroll->viewport(), QPoint(0, 0))));
    const QPoint where = box()->mapTo(&window, QPoint(0, 0));
    const QPointer<QCheckBox> before = box();
    const bool was = before->isChecked();
    before->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);  // ticked from the keyboard
    settle(g);
    ASSERT_EQ(g.model->settings.unattendedAccess().get(), !was);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->isChecked(), !was);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(box()->mapTo(&window, QPoint(0, 0)), where);
    EXPECT_TRUE(box()->hasFocus());
    screenshot(window, "settings-place-after-unattended");

    // A password saved: the editor closes, the rows wait while it is stored, then come back.
    QPushButton* set = button(window, "Own-devices password: Set…");
    ASSERT_NE(set, nullptr);
    const QPoint setAt = set->mapTo(&window, QPoint(0, 0));
    set->click();
    ASSERT_EQ(typeInEditor(window, "correct horse", "correct horse"), std::pair(true, false));
    window.passwordEditor()->findChild<QPushButton*>("save")->click();
    QApplication::processEvents();
    EXPECT_FALSE(button(window, "Own-devices password: Set…")->isEnabled()) << "not while it is stored";
    EXPECT_EQ(bar->value(), scrolled);
    settle(g);
    ASSERT_EQ(g.core->ownDevicesPasswords, (std::vector<std::string>{"correct horse"}));
    EXPECT_TRUE(button(window, "Own-devices password: Set…")->isEnabled());
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(button(window, "Own-devices password: Set…")->mapTo(&window, QPoint(0, 0)), setAt);
    screenshot(window, "settings-place-after-password");
    window.hide();
}

std::string focusName() {
    QWidget* w = QApplication::focusWidget();
    if (w == nullptr) return "nothing";
    return w->accessibleName().isEmpty() ? w->objectName().toStdString() : w->accessibleName().toStdString();
}

// Whether the focus is on the section of `window` named `title` (which hands it to its first
// control) or in it.
bool inSection(QWidget& window, const char* title) {
    QWidget* section = window.findChild<QWidget*>(title);
    QWidget* focused = QApplication::focusWidget();
    return section != nullptr && focused != nullptr && (focused == section || section->isAncestorOf(focused));
}

// A change from the keyboard in any section leaves the focus there: on the control used, also one
// whose words changed with it ("Set…" that became "Change…" behind its editor, a role menu that
// now says "Admin"), else on the next control of the section, else on the section itself.
TEST_F(SettingsWindowTest, AChangeInAnySectionKeepsTheFocusInIt) {
    HostedGraph h;
    SettingsWindow window(h.g.model, {});
    window.show();
    ASSERT_TRUE(activated(window));
    h.settle();
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");

    // The own-devices password saved in its editor: back on its button, now "Change…".
    button(window, "Own-devices password: Set…")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_NE(window.passwordEditor(), nullptr);
    ASSERT_TRUE(activated(*window.passwordEditor()));
    ASSERT_EQ(typeInEditor(window, "correct horse", "correct horse"), std::pair(true, false));
    window.passwordEditor()->findChild<QPushButton*>("save")->click();
    h.settle();
    ASSERT_TRUE(activated(window));
    h.settle();
    ASSERT_TRUE(h.passwords.ownDevicesPasswordIsSet());
    EXPECT_EQ(focusName(), "Own-devices password: Change…");
    scroll->ensureWidgetVisible(window.findChild<QWidget*>("accessRows"));
    screenshot(window, "settings-focus-after-password-saved");

    // The next Tab goes on from there, to the row's "Remove"; removed, the next control of the
    // section has the focus.
    press(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "Own-devices password: Remove");
    press(Qt::Key_Space);
    h.settle();
    ASSERT_FALSE(h.passwords.ownDevicesPasswordIsSet());
    EXPECT_EQ(focusName(), "Curtain password: Set…");
    screenshot(window, "settings-focus-after-password-removed");

    // A person removed, its row gone: still in the section.
    const std::int64_t now = h.g.clock.wallMs();
    h.account.addAllowedClient({"dev-bo", "u-bo", "bo@example.com", now - 3'600'000, now - 5 * 60'000});
    h.g.core->host().reloadAllowedPeople();
    h.settle();
    ASSERT_NE(button(window, "Remove bo@example.com"), nullptr);
    button(window, "Remove bo@example.com")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    h.settle();
    ASSERT_TRUE(h.account.records.empty());
    EXPECT_TRUE(inSection(window, "This Mac")) << focusName();
    window.hide();

    // A role changed from the member's menu: the same member's menu, which says so now.
    Graph g;
    g.model->session.snapshot.set(adminWithTeam());
    SettingsWindow team(g.model, {});
    team.show();
    ASSERT_TRUE(activated(team));
    settle(g);
    const auto roleMenu = [&](const QString& name) {
        for (auto* b : team.findChildren<QToolButton*>())
            if (b->accessibleName() == name) return b;
        return static_cast<QToolButton*>(nullptr);
    };
    QToolButton* role = roleMenu("Role of Bo: Member");
    ASSERT_NE(role, nullptr);
    role->setFocus(Qt::TabFocusReason);
    role->menu()->actions().at(0)->trigger();  // "Admin — can invite people"
    SessionSnapshot promoted = adminWithTeam();
    promoted.members[1].role = TeamRole::admin;
    g.model->session.snapshot.set(promoted);
    settle(g);
    EXPECT_EQ(focusName(), "Role of Bo: Admin");
    screenshot(team, "settings-focus-after-role-changed");

    // Signed out from the team's "Sign out": the section goes, the one now in its place has the
    // focus.
    QPushButton* signOut = nullptr;
    for (auto* b : team.findChild<QWidget*>("Team")->findChildren<QPushButton*>())
        if (b->accessibleName() == "Sign out") signOut = b;
    ASSERT_NE(signOut, nullptr);
    signOut->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    SessionSnapshot out;
    out.state = SessionState::signedOut;
    out.connection = ConnectionState::online;
    g.model->session.snapshot.set(out);
    settle(g);
    ASSERT_EQ(team.findChild<QWidget*>("Team"), nullptr);
    EXPECT_TRUE(inSection(team, "This Mac")) << focusName();
    team.hide();
}

// Runs Qt's events until `done` or five seconds have passed; tells whether `done` held.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A notch of the mouse wheel over a drop-down or slider the person has not chosen scrolls the page
// and changes nothing; once the control has the focus the same notch changes it. Real wheel
// events from the display, each where the control stands then.
TEST_F(SettingsWindowTest, TheWheelScrollsThePageUntilADropDownOrSliderIsChosen) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    struct Row {
        const char* control;  // its accessible name
        int button;           // the notch: 4 up, 5 down, one that would change it
        std::function<std::string(const SettingsModel&)> setting;
    };
    const Row rows[] = {
        {"Quality", 4, [](const SettingsModel& s) { return std::to_string(static_cast<int>(s.shareQuality().get())); }},
        {"Speakers", 5, [](const SettingsModel& s) { return s.selectedOutputUID().get().value_or("<none>"); }},
        {"Microphone threshold", 4,
         [](const SettingsModel& s) { return std::to_string(s.micGateThresholdDb().get()); }},
    };
    Graph g;
    // Two speakers of the same name.
    g.audio.list = {{"out-1", "Speakers", false, true}, {"out-2", "Speakers", false, true}};
    g.model->settings.refreshDevices();
    g.model->settings.setMicGateEnabled(true);
    SettingsWindow window(g.model, {});
    window.show();
    ASSERT_TRUE(activated(window));
    settle(g);
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");
    QScrollBar* bar = scroll->verticalScrollBar();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.control);
        const auto control = [&] {
            for (auto* w : scroll->widget()->findChildren<QWidget*>())
                if (w->accessibleName() == r.control && w->isVisible()) return w;
            return static_cast<QWidget*>(nullptr);
        };
        const auto notch = [&] {
            const QPoint at = control()->mapToGlobal(control()->rect().center());
            const std::string cmd = "DISPLAY=" + xvfb_->display() + " xdotool mousemove " + std::to_string(at.x()) +
                                    " " + std::to_string(at.y()) + " click " + std::to_string(r.button);
            return std::system(cmd.c_str());
        };
        ASSERT_NE(control(), nullptr);
        // The control in the middle of the view, with room to scroll the notch's way.
        bar->setValue(control()->mapTo(scroll->widget(), QPoint(0, 0)).y() - scroll->viewport()->height() / 2);
        QApplication::processEvents();
        const int scrolled = bar->value();
        ASSERT_NE(scrolled, r.button == 4 ? bar->minimum() : bar->maximum());
        ASSERT_FALSE(control()->hasFocus());
        const std::string before = r.setting(g.model->settings);
        // Where the control itself stands: a slider moves by less than the whole decibels stored.
        const auto shown = [&] {
            if (auto* box = qobject_cast<QComboBox*>(control())) return box->currentIndex();
            return qobject_cast<QSlider*>(control())->value();
        };
        const int shownBefore = shown();

        ASSERT_EQ(notch(), 0);
        EXPECT_TRUE(waitFor([&] { return bar->value() != scrolled; })) << "the page did not scroll under the wheel";
        settle(g);
        EXPECT_EQ(r.setting(g.model->settings), before) << "the wheel changed a setting nobody chose";
        EXPECT_EQ(shown(), shownBefore) << "the wheel moved a control nobody chose";
        EXPECT_FALSE(control()->hasFocus()) << "the wheel gave it the focus";
        if (r.button == 4)
            screenshot(window, "settings-wheel-over-" + QString(r.control).toLower().replace(' ', '-').toStdString());

        // Chosen, the control takes the wheel and the page stays.
        control()->setFocus(Qt::TabFocusReason);
        const int chosenAt = bar->value();
        ASSERT_EQ(notch(), 0);
        EXPECT_TRUE(waitFor([&] { return shown() != shownBefore; })) << "the chosen control kept its value";
        settle(g);
        EXPECT_EQ(bar->value(), chosenAt);
    }
    window.hide();
}

// Keys as on this desktop: Escape closes the licences sheet, Ctrl+W the settings window.
TEST_F(SettingsWindowTest, EscapeClosesTheLicencesAndCtrlWTheWindow) {
    Graph g;
    SettingsWindow window(g.model, {});
    window.show();
    ASSERT_TRUE(activated(window));
    button(window, "Open-source licences…")->click();
    const QPointer<QWidget> sheet = window.licencesSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(activated(*sheet));
    sheet->findChild<QPlainTextEdit*>("licenceText")->setFocus();
    press(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible()) << "Escape left the licences open";
    EXPECT_TRUE(window.isVisible());

    ASSERT_TRUE(activated(window));
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible()) << "Ctrl+W left Settings open";
}

}  // namespace
}  // namespace Orbenvaile::settings
