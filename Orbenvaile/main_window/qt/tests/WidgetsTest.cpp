// The popover's screens drawn offscreen in their main states; each picture is kept under the build
// folder's screenshots for a look, and checked for what it must show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QSlider>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>

#include "Orbenvaile/main_window/Widgets.hpp"
#include "Shots.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"

namespace Orbenvaile::main_window {
namespace {

class WidgetsTest : public OffscreenWidgetsTest {
protected:
    // Keeps the picture and checks that something was drawn.
    static void shoot(QWidget& w, const char* file) { shootWidget(w, file); }
    template <class T>
    static std::string textOf(QWidget& w, const char* name) {
        const auto* child = w.findChild<T*>(name);
        return child ? child->text().toStdString() : std::string("<none>");
    }
};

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

    EXPECT_FALSE(idle.findChild<QPushButton*>("signOut")) << "nothing to sign out of";

    s.state = SessionState::signingIn;
    LoginView busy(loginScreen(s, std::nullopt));
    shoot(busy, "login-busy.png");
    EXPECT_EQ(textOf<QLabel>(busy, "subtitle"), "Connecting...");
    EXPECT_FALSE(busy.findChild<QPushButton*>("apple.logo"));

    // A saved sign-in waiting for the service says so and can be let go.
    s.state = SessionState::restoring;
    s.connection = ConnectionState::offline;
    s.notice.reset();
    LoginView waiting(loginScreen(s, std::nullopt));
    shoot(waiting, "login-restoring-offline.png");
    EXPECT_EQ(textOf<QLabel>(waiting, "subtitle"), "Offline. Trying again…");
    int signOuts = 0;
    waiting.onSignOut = [&] { ++signOuts; };
    ASSERT_TRUE(waiting.findChild<QPushButton*>("signOut"));
    waiting.findChild<QPushButton*>("signOut")->click();
    EXPECT_EQ(signOuts, 1);

    // Signed out because the service refused the saved sign-in: the reason shows whole.
    SessionSnapshot refused;
    refused.notice = "You were signed out: the account service no longer accepts this sign-in. The account may have "
                     "been disabled or deleted, or its sign-in withdrawn. Sign in again to continue.";
    LoginView after(loginScreen(refused, std::nullopt));
    shoot(after, "login-session-refused.png");
    EXPECT_EQ(textOf<QLabel>(after, "notice"), *refused.notice);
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
    Q_EMIT field->returnPressed();
    EXPECT_TRUE(created.empty());
    field->setText("Acme Two");
    EXPECT_TRUE(create->isEnabled());
    shoot(view, "company.png");
    Q_EMIT field->returnPressed();
    Q_EMIT field->returnPressed();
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

// A call with a long name, alone or while I share my screen (six buttons): the strip's buttons
// and the person row's stay inside the popover, the texts giving way ("…"), whole for assistive
// technologies.
TEST_F(WidgetsTest, ALongNameInTheCallStripLeavesEveryButtonInThePopover) {
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "sharing" : "not sharing");
        Person bo;
        bo.id = "bo";
        bo.name = "bo.berg-with-a-long-address@example.com";
        bo.isOnline = true;
        SessionSnapshot s;
        s.connection = ConnectionState::online;
        s.team = Team{"t", "Acme"};
        CallSnapshot call;
        call.phase = CallPhase::connected;
        call.participants = {"bo"};
        call.connectedAt = WallTime(std::chrono::seconds(1000));
        call.isSharingScreen = sharing;
        MainPanelView::Content c;
        c.teamName = "Acme";
        c.ownName = "Ann";
        c.status = mainStatus(s, call);
        c.callTitle = callSectionTitle(call);
        c.call = callStrip(call, {bo}, s, std::nullopt, WallTime(std::chrono::seconds(1009)));
        c.level = 0.5f;
        c.people = peopleList(s, {bo}, {}, "");
        c.teamRows = {personRow(bo, std::nullopt, false, false, false, PersonRelation::inCallWithYou)};
        MainPanelView view(c);
        view.resize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
        view.show();
        QApplication::processEvents();
        // Shown as the popover is, at its size: no adjusting to what the contents would like.
        const QImage image = view.grab().toImage();
        ASSERT_TRUE(image.save(QString(ORBENVAILE_SCREENSHOTS) +
                               (sharing ? "/main-in-call-sharing-long-name.png" : "/main-in-call-long-name.png")));
        for (const auto& cut : testing::shell::cutTexts(view)) ADD_FAILURE() << "text cut off: " << cut;
        int buttons = 0;
        for (auto* b : view.findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            ++buttons;
            const QRect at(b->mapTo(&view, QPoint(0, 0)), b->size());
            EXPECT_TRUE(view.rect().contains(at)) << b->accessibleName().toStdString() << " at " << at.x() << ".."
                                                  << at.right() << " of " << view.width();
        }
        EXPECT_GE(buttons, sharing ? 8 : 7);
        auto* strip = view.findChild<CallStripView*>("callStrip");
        auto* title = strip->findChild<QLabel*>("title");
        EXPECT_EQ(title->accessibleName().toStdString(), "You, bo.berg-with-a-long-address@example.com");
        EXPECT_TRUE(title->text().endsWith(QString::fromUtf8("…"))) << title->text().toStdString();
        auto* hangUp = strip->findChild<QToolButton*>("phone.down.fill");
        ASSERT_NE(hangUp, nullptr);
        const QRect end(hangUp->mapTo(strip, QPoint(0, 0)), hangUp->size());
        EXPECT_TRUE(strip->rect().contains(end)) << "the hang-up button at " << end.x() << ".." << end.right()
                                                 << " of the card's " << strip->width();
    }
}

// The call's card pictures the other person and me: their tile (36) moved 8 left and 8 up under
// mine (30, edged in the list's background) in a 48 x 48 frame, 14 apart from the texts; with six
// controls these still take a line of their own.
TEST_F(WidgetsTest, TheCallCardPicturesThemUnderMe) {
    Person bo;
    bo.id = "bo";
    bo.name = "Bo";
    bo.isOnline = true;
    SessionSnapshot s;
    s.account = Account{};
    s.account->name = "Ann";
    const auto tilePixel = [](const char* name, int size, QPoint at) {
        AvatarTile tile(name, size, std::nullopt);
        return tile.grab().toImage().pixel(at);
    };
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "six controls" : "five controls");
        CallSnapshot call;
        call.phase = CallPhase::connected;
        call.participants = {"bo"};
        call.connectedAt = WallTime(std::chrono::seconds(1000));
        call.isSharingScreen = sharing;
        CallStripView card(callStrip(call, {bo}, s, std::nullopt, WallTime(std::chrono::seconds(1065))), 0.5f);
        card.resize(374, card.sizeHint().height());
        card.show();
        QApplication::processEvents();
        if (!sharing) shoot(card, "call-card-avatars.png");
        auto* avatars = card.findChild<QWidget*>("callAvatars");
        ASSERT_NE(avatars, nullptr);
        EXPECT_EQ(avatars->size(), QSize(48, 48));
        auto* title = card.findChild<QLabel*>("title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->mapTo(&card, QPoint(0, 0)).x() - avatars->geometry().right() - 1, 14);
        const QImage drawn = avatars->grab().toImage();
        // Bo's tile from (4, 4), Ann's from (18, 18), each read where no letter and no edge lies.
        EXPECT_EQ(drawn.pixel(4 + 5, 4 + 18), tilePixel("Bo", 36, {5, 18}));
        EXPECT_EQ(drawn.pixel(18 + 26, 18 + 15), tilePixel("Ann", 30, {26, 15}));
        // Ann's edge, 2 wide on her tile's left side, over Bo's tile.
        const QRgb edge = avatars->palette().color(QPalette::Base).rgb();
        EXPECT_EQ(drawn.pixel(17, 33), edge);
        EXPECT_EQ(drawn.pixel(18, 33), edge);
        // Mine lies over theirs.
        EXPECT_EQ(drawn.pixel(18 + 3, 18 + 20), tilePixel("Ann", 30, {3, 20}));
        // The card's own fill, on the list's background.
        const QImage whole = card.grab().toImage();
        EXPECT_NE(QColor(whole.pixel(3, whole.height() / 2)), card.palette().color(QPalette::Window));
        auto* hangUp = card.findChild<QToolButton*>("phone.down.fill");
        ASSERT_NE(hangUp, nullptr);
        const bool ownLine = hangUp->mapTo(&card, QPoint(0, 0)).y() > avatars->geometry().bottom();
        EXPECT_EQ(ownLine, sharing);
    }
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
    // Beyond what the curtain's box takes, a paste is cut as the box cuts it.
    first->setText(QString(129, 'a'));
    second->setText(QString(129, 'a'));
    EXPECT_EQ(first->text(), QString(128, 'a'));
    EXPECT_EQ(second->text(), QString(128, 'a'));
    save->click();
    EXPECT_EQ(saved.back(), std::string(128, 'a'));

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

TEST_F(WidgetsTest, RoleBadges) {
    RoleBadgeView member(TeamRole::member, false);
    shoot(member, "role-member.png");
    EXPECT_EQ(textOf<QLabel>(member, "role"), "Member");
    RoleBadgeView admin(TeamRole::admin, true);
    shoot(admin, "role-admin-menu.png");
    EXPECT_EQ(textOf<QLabel>(admin, "role"), "Admin");
    // The chevron follows, drawn; the plain badge has none.
    const auto symbolsOf = [](const QWidget& w) {
        std::vector<std::string> symbols;
        for (const QWidget* c : w.findChildren<QWidget*>())
            if (c->property("symbol").isValid()) symbols.push_back(c->property("symbol").toString().toStdString());
        return symbols;
    };
    EXPECT_EQ(symbolsOf(admin), std::vector<std::string>{"chevron.down"});
    EXPECT_TRUE(symbolsOf(member).empty());
}

TEST_F(WidgetsTest, ViewingCardFiresEachButtonOnce) {
    ViewingOwnMacRowView card(viewingCard("Studio", false));
    int reopened = 0;
    int stopped = 0;
    card.onReopen = [&] { ++reopened; };
    card.onStop = [&] { ++stopped; };
    shoot(card, "viewing-connecting.png");
    EXPECT_EQ(textOf<QLabel>(card, "name"), "Studio");
    EXPECT_EQ(textOf<QLabel>(card, "detail"), "Connecting...");
    auto* reopen = card.findChild<QToolButton*>("macwindow");
    auto* stop = card.findChild<QToolButton*>("xmark");
    ASSERT_TRUE(reopen && stop);
    EXPECT_EQ(reopen->toolTip().toStdString(), "Show the screen window");
    EXPECT_EQ(stop->toolTip().toStdString(), "Stop viewing");
    reopen->click();
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(stopped, 0);
    stop->click();
    EXPECT_EQ(stopped, 1);

    ViewingOwnMacRowView sharing(sharingCard());
    shoot(sharing, "viewing-this-mac.png");
    EXPECT_EQ(textOf<QLabel>(sharing, "detail"), "Screen only \u2022 calls stay available");
    EXPECT_EQ(sharing.findChild<QToolButton*>("macwindow")->toolTip().toStdString(), "Show what you are sharing");
}

// Names come from other people's computers: tags in them are text, never markup that could restyle
// or fake what a label says.
TEST_F(WidgetsTest, PeoplesTextsShowAsTypedNeverAsMarkup) {
    const std::string tagged = "<b style='color:red'>Bo</b><br>Allow";
    Person bo;
    bo.id = "bo";
    bo.name = tagged;
    bo.isOnline = true;
    SessionSnapshot s;
    s.connection = ConnectionState::online;
    s.team = Team{"t", "<i>Acme</i>"};
    MainPanelView::Content c;
    c.teamName = "<i>Acme</i>";
    c.ownName = "<u>Ann</u>";
    c.status = mainStatus(s, CallSnapshot::idle());
    c.people = peopleList(s, {bo}, {}, "");
    c.teamRows = {personRow(bo, std::nullopt, false, false, false, PersonRelation::available)};
    CallSnapshot call;
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    call.sharerID = "bo";
    c.call = callStrip(call, {bo}, s, std::nullopt, WallTime(std::chrono::seconds(1)));
    c.watchers = {{"7", tagged, false, false, false, false, false}};
    MainPanelView panel(c);
    ControlIndicatorView indicator(tagged, "F12");
    // Tooltips too: what a tooltip draws is the text as typed.
    int tips = 0;
    for (QWidget* view : std::initializer_list<QWidget*>{&panel, &indicator}) {
        for (auto* w : view->findChildren<QWidget*>()) {
            const QString tip = w->toolTip();
            if (!tip.contains("Bo")) continue;
            QTextDocument drawn;
            if (Qt::mightBeRichText(tip)) {
                drawn.setHtml(tip);
            } else {
                drawn.setPlainText(tip);
            }
            EXPECT_TRUE(drawn.toPlainText().contains(QString::fromStdString(tagged)))
                << w->objectName().toStdString() << "'s tooltip draws as " << drawn.toPlainText().toStdString();
            ++tips;
        }
    }
    EXPECT_GE(tips, 1);
    for (QWidget* view : std::initializer_list<QWidget*>{&panel, &indicator}) {
        bool shown = false;
        for (auto* label : view->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;  // a picture
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": "
                                                          << label->text().toStdString();
            shown = shown || label->text().toStdString().find(tagged) != std::string::npos;
        }
        EXPECT_TRUE(shown) << "the name shows as typed";
    }
}

TEST_F(WidgetsTest, ControlIndicatorNamesTheControllerAndStopsOnce) {
    ControlIndicatorView indicator("Bo", "\u2303\u2325\u2318.");
    int stops = 0;
    indicator.onStop = [&] { ++stops; };
    shoot(indicator, "control-indicator.png");
    EXPECT_EQ(textOf<QLabel>(indicator, "message"), "Bo is controlling this computer");
    auto* stop = indicator.findChild<QPushButton*>("stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text().toStdString(), "Stop  \u2303\u2325\u2318.");
    EXPECT_EQ(stop->toolTip().toStdString(), "Take control back (\u2303\u2325\u2318. works anywhere)");
    EXPECT_EQ(stop->accessibleName().toStdString(), "Stop Bo controlling this computer");
    stop->click();
    EXPECT_EQ(stops, 1);

    // A long name widens the capsule; the message stays on one line, whole.
    const std::string longName(60, 'w');
    ControlIndicatorView wide(longName, "\u2303\u2325\u2318.");
    shoot(wide, "control-indicator-long.png");
    auto* message = wide.findChild<QLabel*>("message");
    EXPECT_FALSE(message->wordWrap());
    EXPECT_GT(wide.width(), indicator.width());
    EXPECT_GE(message->width(), message->sizeHint().width());
}

TEST_F(WidgetsTest, GuestInviteAsksForACodeOnlyWithoutOne) {
    int asked = 0;
    int closed = 0;
    GuestInviteView popover(std::nullopt);
    popover.onNewCode = [&] { ++asked; };
    popover.onClosed = [&] { ++closed; };
    popover.show();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(textOf<QLabel>(popover, "code"), "\u2013\u2013\u2013 \u2013\u2013\u2013");
    shoot(popover, "guest-invite-waiting.png");
    popover.setCode("ab3k-9xq2");
    EXPECT_EQ(textOf<QLabel>(popover, "code"), "ab3k-9xq2");
    shoot(popover, "guest-invite-code.png");
    popover.findChild<QPushButton*>("newCode")->click();
    EXPECT_EQ(asked, 2);
    popover.hide();
    EXPECT_EQ(closed, 1);
    // Shown again while a code is held: nothing is asked.
    popover.show();
    EXPECT_EQ(asked, 2);
    popover.hide();
}

// A facade handing out numbered guest codes.
struct CodeMaker final : ::testing::shell::IdleCore {
    int made = 0;
    Async<std::string> newGuestCode() override { co_return "code-" + std::to_string(++made); }
};

TEST_F(WidgetsTest, GuestInvitePopoverFollowsTheHostingModel) {
    ::testing::shell::ModelGraph<CodeMaker> g;
    GuestInviteView* popover = guestInvitePopover(g.model);
    QPointer<GuestInviteView> alive(popover);
    popover->show();
    g.clock.runPending();
    EXPECT_EQ(g.core->made, 1);
    EXPECT_EQ(textOf<QLabel>(*popover, "code"), "code-1");
    popover->findChild<QPushButton*>("newCode")->click();
    g.clock.runPending();
    EXPECT_EQ(textOf<QLabel>(*popover, "code"), "code-2");
    shoot(*popover, "guest-invite-bound.png");
    // Closing forgets the model's copy and the popover goes; the next one asks afresh.
    popover->close();
    EXPECT_EQ(g.model->hosting.guestCode.get(), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    g.model->hosting.guestCode.set("late");  // nobody follows any more
    GuestInviteView* again = guestInvitePopover(g.model);
    EXPECT_EQ(textOf<QLabel>(*again, "code"), "late");
    again->show();
    EXPECT_EQ(g.core->made, 2);  // it held a code: nothing asked
    again->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(WidgetsTest, MainPanelShowsViewingAndSharingCards) {
    MainPanelView::Content c;
    c.teamName = "Design";
    c.ownName = "Ann";
    c.status = {"Online", Colour::green};
    c.people.header = "People";
    c.viewing = {{"s1", "Studio", true}, {"s2", "Attic", false}};
    c.watchers = {{"7", "Bo", false, false, false, false, false}};
    MainPanelView panel(c);
    std::vector<std::string> stopped;
    int previews = 0;
    int invites = 0;
    panel.onStopViewing = [&](const std::string& id) { stopped.push_back(id); };
    panel.onShowSharePreview = [&] { ++previews; };
    panel.onInviteGuest = [&] { ++invites; };
    shoot(panel, "main-viewing.png");
    auto* attic = panel.findChild<QWidget*>("viewing-s2");
    ASSERT_NE(attic, nullptr);
    EXPECT_EQ(textOf<QLabel>(*attic, "detail"), "Connecting...");
    attic->findChild<QToolButton*>("xmark")->click();
    EXPECT_EQ(stopped, std::vector<std::string>{"s2"});
    panel.findChild<QWidget*>("sharing")->findChild<QToolButton*>("macwindow")->click();
    EXPECT_EQ(previews, 1);
    std::vector<std::string> sections;
    for (auto* l : panel.findChildren<QLabel*>("section")) sections.push_back(l->text().toStdString());
    EXPECT_EQ(sections, (std::vector<std::string>{"My computers", "Screen source", "People"}));
    static_cast<QToolButton*>(panel.inviteGuestButton())->click();
    EXPECT_EQ(invites, 1);
}

// At the popover's own size, with a long or a short team name and my screen shown to one, two or
// three people: the header's name gives way to the search field, a viewed computer's long name
// ends in "…" (read whole by assistive technologies), and the sentences saying my screen is shown
// are read whole, with the list's scroll bar beside the cards too.
TEST_F(WidgetsTest, AtThePopoversSizeLongTextsGiveWay) {
    // The watchers are colleagues; listed below the cards, they make the list scroll, and its
    // scroll bar takes its width from the cards.
    const std::vector<Watcher> watchers = {{"7", "Bo", false, false, false, false, false},
                                           {"8", "Cy", false, false, true, false, false},
                                           {"9", "Di", false, true, true, false, false}};
    std::vector<Person> team;
    for (const auto& w : watchers) {
        Person p;
        p.id = "p" + w.id;
        p.name = w.name;
        p.isOnline = true;
        team.push_back(p);
    }
    SessionSnapshot s;
    s.connection = ConnectionState::online;
    s.team = Team{"t", "Design"};
    struct Row {
        const char* team;
        std::size_t watching;
        bool listed;  // the colleagues listed below the cards
        const char* shot;
    };
    const Row rows[] = {
        {"Velmora Corp Engineering and Design", 1, false, "main-sharing-long-team.png"},
        {"Design", 1, false, "main-sharing.png"},
        {"Design", 1, true, "main-sharing-1-watcher-scrolled.png"},
        {"Design", 2, true, "main-sharing-2-watchers.png"},
        {"Design", 3, true, "main-sharing-3-watchers.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.team) + ", watched by " + std::to_string(row.watching) +
                     (row.listed ? ", listed" : ""));
        MainPanelView::Content c;
        c.teamName = row.team;
        c.ownName = "Ann";
        c.status = {"Online", Colour::green};
        c.people.header = "People";
        if (row.listed) {
            c.people = peopleList(s, team, {}, "");
            for (const auto& p : team)
                c.teamRows.push_back(personRow(p, std::nullopt, false, false, false, PersonRelation::available));
        }
        c.viewing = {{"s1", "Studio with a rather long computer name", true}};
        c.watchers.assign(watchers.begin(), watchers.begin() + static_cast<std::ptrdiff_t>(row.watching));
        MainPanelView panel(c);
        panel.resize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
        panel.show();
        QApplication::processEvents();
        ASSERT_TRUE(panel.grab().toImage().save(QString(ORBENVAILE_SCREENSHOTS) + "/" + row.shot));
        for (const auto& cut : testing::shell::cutTexts(panel)) ADD_FAILURE() << "text cut off: " << cut;

        auto* sharing = panel.findChild<QWidget*>("sharing");
        ASSERT_NE(sharing, nullptr);
        EXPECT_EQ(textOf<QLabel>(*sharing, "name"), "This computer is showing its screen");
        EXPECT_EQ(textOf<QLabel>(*sharing, "detail"), "Screen only • calls stay available");
        auto* list = panel.findChild<QScrollArea*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), row.listed) << "the list scrolls, or does not";
        auto* viewed = panel.findChild<QWidget*>("viewing-s1");
        ASSERT_NE(viewed, nullptr);
        EXPECT_EQ(textOf<QLabel>(*viewed, "detail"), "Screen only • calls stay available");
        auto* name = viewed->findChild<QLabel*>("name");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->accessibleName().toStdString(), "Studio with a rather long computer name");
        EXPECT_TRUE(name->text() == name->accessibleName() || name->text().endsWith(QString::fromUtf8("…")))
            << name->text().toStdString();

        auto* team = panel.findChild<QLabel*>("team");
        auto* search = panel.findChild<QLineEdit*>("search");
        ASSERT_TRUE(team && search);
        EXPECT_LE(team->geometry().right() + 6, search->geometry().left())
            << "the team's name runs into the search field";
        EXPECT_GE(search->width(), 120) << "room left to type a search";
    }
}

// The computers of mine being viewed have their heading over their cards, whatever the own list
// below says: with that list's own heading, or with the list hidden by a search.
TEST_F(WidgetsTest, MainPanelHeadsTheViewedComputersWhateverTheListSays) {
    Person studio;
    studio.id = "s1";
    studio.name = "Me";
    studio.deviceName = "Studio";
    studio.uid = "uid-me";
    Person attic = studio;
    attic.id = "s2";
    attic.deviceName = "Attic";
    struct Row {
        const char* what;
        std::vector<Person> own;
        std::vector<MainPanelView::Content::Viewing> viewing;
        std::string search;
        std::vector<std::string> sections;
        const char* shot;
    };
    const Row rows[] = {
        {"the one own computer, viewed while it reconnects", {studio}, {{"s1", "Studio", false}}, "",
         {"My computer", "People", "My computer"}, "main-viewed-computer-heading.png"},
        {"two viewed, two listed", {studio, attic}, {{"s1", "Studio", true}, {"s2", "Attic", true}}, "",
         {"My computers", "People", "My computers"}, "main-viewed-computers-heading.png"},
        {"a search that hides the list", {studio}, {{"s1", "Studio", true}}, "zz", {"My computer", "Results"},
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SessionSnapshot s;
        MainPanelView::Content c;
        c.ownName = "Ann";
        c.status = {"Online", Colour::green};
        c.searchText = row.search;
        c.people = peopleList(s, {}, row.own, row.search);
        for (const auto& p : c.people.ownMacs) c.ownRows.push_back(personRow(p, p.deviceName, true, false, true, PersonRelation::available));
        c.viewing = row.viewing;
        MainPanelView panel(c);
        if (row.shot) {
            panel.resize(static_cast<int>(popoverWidth), static_cast<int>(popoverHeight));
            panel.show();
            QApplication::processEvents();
            ASSERT_TRUE(panel.grab().toImage().save(QString(ORBENVAILE_SCREENSHOTS) + "/" + row.shot));
            for (const auto& cut : testing::shell::cutTexts(panel)) ADD_FAILURE() << "text cut off: " << cut;
        }
        std::vector<std::string> sections;
        for (auto* l : panel.findChildren<QLabel*>("section")) sections.push_back(l->text().toStdString());
        EXPECT_EQ(sections, row.sections);
        for (const auto& v : row.viewing) EXPECT_TRUE(panel.findChild<QWidget*>(QString::fromStdString("viewing-" + v.id)));
    }
}

}  // namespace
}  // namespace Orbenvaile::main_window
