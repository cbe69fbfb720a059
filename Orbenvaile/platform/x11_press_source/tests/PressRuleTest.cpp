// The rule every press source keeps, on the offscreen platform with the press source that judges by
// what was posted: its evidence is what the test posts, with a clock the test moves. Where the
// keyboard focus counts as the person's (their own Tab; a window that their press or the program
// opened; while a controller is connected, only a window their press or the network opened), and
// why a grant button's press is refused. The X source keeps the same rule with X's evidence (the
// consent press table on Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/platform/ControllerPresence.hpp"
#include "Orbenvaile/platform/PostedPressSource.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "dispatch/ManualClock.hpp"

namespace Orbenvaile::platform {
namespace {

constexpr quint32 kTabScan = 23, kSpaceScan = 65;  // the program's own codes of the keys
constexpr int kPostedTab = 48, kPostedSpace = 49;  // the control service's

// The application, made on the offscreen platform before the test and gone before the process's
// exit handlers run.
class OffscreenApp : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "press-rule-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApp);

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A request window ("Decline", then the grant button "Allow", then "Open", which opens a second
// window whose only button grants) and the press source, as a controller's input and the person's
// reach them.
class Scene {
public:
    Scene() : posted_(std::make_shared<PostedPointer>([this] { return now_; })), presses_(posted_) {
        auto* column = new QVBoxLayout(&window_);
        for (auto* b : {decline_, allow_, open_}) column->addWidget(b);
        auto* openedColumn = new QVBoxLayout(&opened_);
        openedColumn->addWidget(openedAllow_);
        openedColumn->addWidget(openedDecline_);
        for (auto* grant : {allow_, openedAllow_})
            QObject::connect(grant, &QPushButton::clicked, grant, [this] {
                said.push_back(consentPressAccepted(&presses_) ? "granted" : refusedPressNotice(presses_));
            });
        QObject::connect(open_, &QPushButton::clicked, open_, [this] { openWindow(); });
        presses_.controllerConnected = [this] { return connected || presence.connected(); };
        window_.show();
        window_.activateWindow();
        settle();
        decline_->setFocus();
        settle();
    }
    void controllersKey(int key, quint32 scan, int posted) {
        posted_->key(posted, true);
        typed(key, scan);
        posted_->key(posted, false);
        arrived();
    }
    void personsKey(int key, quint32 scan) { typed(key, scan); }
    void controllersClick(QPushButton* button) {
        posted_->button(1, true);
        click(button);
        posted_->button(1, false);
        arrived();
    }
    void personsClick(QPushButton* button) { click(button); }
    // The program opens the second window by itself, as its event loop runs (as it does for a
    // later copy's launch, or a tray icon's click that comes as a D-Bus call).
    void programOpens() {
        QMetaObject::invokeMethod(&window_, [this] { openWindow(); }, Qt::QueuedConnection);
        settle();
    }
    // The second window is one the network opens, as a ring or a request.
    void openedIsTheNetworks() { opened_.setProperty(shell::openedByNetworkProperty, true); }
    // Posted input has reached the program.
    void arrived() { now_ += PostedPointer::onItsWay + std::chrono::milliseconds(1); }

    QPushButton* allow() const { return allow_; }
    QPushButton* open() const { return open_; }
    QPushButton* openedAllow() const { return openedAllow_; }
    std::vector<std::string> said;  // for each press of a grant button: "granted", or why not
    bool connected = false;         // whether a controller is connected
    dispatch::ManualClock clock;
    ControllerPresence presence{clock};  // as the program counts controllers

private:
    void openWindow() {
        opened_.show();
        opened_.activateWindow();
    }
    void typed(int key, quint32 scan) {
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, key, Qt::NoModifier, scan, 0, 0, key == Qt::Key_Space ? " " : "\t");
            e.setTimestamp(++time_);
            if (QWidget* focus = QApplication::focusWidget()) QApplication::sendEvent(focus, &e);
            settle();
        }
    }
    void click(QPushButton* button) {
        const QPointF at = button->rect().center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, button->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            e.setTimestamp(++time_);
            QApplication::sendEvent(button, &e);
        }
        settle();
    }
    PostedPointer::Time now_{};
    std::uint64_t time_ = 0;
    std::shared_ptr<PostedPointer> posted_;
    PostedPressSource presses_;
    QWidget window_;
    QPushButton* decline_ = new QPushButton("Decline", &window_);
    QPushButton* allow_ = new QPushButton("Allow", &window_);
    QPushButton* open_ = new QPushButton("Open", &window_);
    QWidget opened_;
    QPushButton* openedAllow_ = new QPushButton("Allow", &opened_);
    QPushButton* openedDecline_ = new QPushButton("Decline", &opened_);
};

// The steps of the rows, and the rows themselves: each row in a scene of its own.
void tab(Scene& s) {
    s.personsKey(Qt::Key_Tab, kTabScan);
}
void backTab(Scene& s) {
    s.personsKey(Qt::Key_Backtab, kTabScan);
}
void space(Scene& s) {
    s.personsKey(Qt::Key_Space, kSpaceScan);
}
void controllersTab(Scene& s) {
    s.controllersKey(Qt::Key_Tab, kTabScan, kPostedTab);
}

struct Row {
    const char* name;
    std::function<void(Scene&)> steps;
    const char* said;  // for the last press of a grant button
};

void expectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        row.steps(scene);
        ASSERT_FALSE(scene.said.empty()) << "no press reached a grant button";
        EXPECT_EQ(scene.said.back(), row.said);
    }
}

TEST(PressRule, OnlyThePersonsPressGrantsAndAKeyOnlyWhereTheirInputOrAWindowTheyOrTheProgramOpenedPutTheFocus) {
    expectRows({
        {"the person's Tab, then their Space", [](Scene& s) { tab(s), space(s); }, "granted"},
        {"the controller's Tab, then the person's Space", [](Scene& s) { controllersTab(s), space(s); },
         remoteFocusPressNotice},
        {"the controller's Tab, the person's Tab away and back, their Space",
         [](Scene& s) { controllersTab(s), tab(s), backTab(s), space(s); }, "granted"},
        {"the controller's Space", [](Scene& s) { tab(s), s.controllersKey(Qt::Key_Space, kSpaceScan, kPostedSpace); },
         injectedPressNotice},
        {"the controller's click", [](Scene& s) { s.controllersClick(s.allow()); }, injectedPressNotice},
        {"the person's click", [](Scene& s) { s.personsClick(s.allow()); }, "granted"},
        // A click on the button that has the focus already moves nothing, yet claims the focus.
        {"the person's Tab to it, the controller's click there, the person's Space",
         [](Scene& s) { tab(s), s.controllersClick(s.allow()), space(s); }, remoteFocusPressNotice},
        {"the controller's Tab to it, the person's click there, their Space",
         [](Scene& s) { controllersTab(s), s.personsClick(s.allow()), space(s); }, "granted"},
        {"a window the controller's click opened, the person's Space",
         [](Scene& s) { s.controllersClick(s.open()), space(s); }, remoteFocusPressNotice},
        {"a window the controller's click opened, the person's Tab away and back, their Space",
         [](Scene& s) { s.controllersClick(s.open()), tab(s), backTab(s), space(s); }, "granted"},
        {"a window the person's click opened, their Space", [](Scene& s) { s.personsClick(s.open()), space(s); },
         "granted"},
        {"a window the program opened after the controller's Tab, the person's Space",
         [](Scene& s) { controllersTab(s), s.programOpens(), space(s); }, "granted"},
    });
}

// A later copy's launch or a tray icon's click over D-Bus opens a window as the program does, with
// no press of this program's being delivered: while a controller is connected, that may be theirs.
TEST(PressRule, WhileAControllerIsConnectedAWindowNoPressOfTheProgramOpenedPutsTheFocusForThemSaveTheNetworks) {
    const auto connected = [](Scene& s) { s.connected = true; };
    expectRows({
        {"a window the program opened, the person's Space", [&](Scene& s) { connected(s), s.programOpens(), space(s); },
         remoteFocusPressNotice},
        {"a window the program opened, the person's Tab away and back, their Space",
         [&](Scene& s) { connected(s), s.programOpens(), tab(s), backTab(s), space(s); }, "granted"},
        {"a window the program opened, the person's click",
         [&](Scene& s) { connected(s), s.programOpens(), s.personsClick(s.openedAllow()); }, "granted"},
        {"a window the person's click opened, their Space",
         [&](Scene& s) { connected(s), s.personsClick(s.open()), space(s); }, "granted"},
        {"a window the controller's click opened, the person's Space",
         [&](Scene& s) { connected(s), s.controllersClick(s.open()), space(s); }, remoteFocusPressNotice},
        // A ring or a request keeps the rule of a window without a controller connected.
        {"a window the network opened, the person's Space",
         [&](Scene& s) { connected(s), s.openedIsTheNetworks(), s.programOpens(), space(s); }, "granted"},
        {"a window the network opened in the delivery of the controller's click, the person's Space",
         [&](Scene& s) { connected(s), s.openedIsTheNetworks(), s.controllersClick(s.open()), space(s); },
         remoteFocusPressNotice},
    });
}

// A controller who starts a later copy of the program from a terminal and closes their viewer at
// once: the window opens after their session closed, and still counts as theirs for a while.
TEST(PressRule, AWindowThatOpensSoonAfterTheLastControllerLeftPutsTheFocusForThem) {
    constexpr dispatch::Micros lingers = ControllerPresence::lingers;
    struct Row {
        const char* name;
        bool controlled;         // a controller's session opened and closed
        dispatch::Micros after;  // this long before the window opens
        bool published = false;  // the control service published other changes halfway
        const char* said;
    };
    const Row rows[] = {
        {"at once", true, 0, false, remoteFocusPressNotice},
        {"a second later", true, 1'000'000, false, remoteFocusPressNotice},
        {"just before the while is out", true, lingers - 1, false, remoteFocusPressNotice},
        {"once the while is out", true, lingers, false, "granted"},
        {"once the while is out, other changes published halfway", true, lingers, true, "granted"},
        {"nobody controlled", false, 0, false, "granted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene s;
        if (row.controlled) {
            s.presence.sessionsChanged(true);
            s.presence.sessionsChanged(false);
        }
        s.clock.advance(row.after / 2);
        if (row.published) s.presence.sessionsChanged(false);
        s.clock.advance(row.after - row.after / 2);
        s.programOpens();
        space(s);
        ASSERT_FALSE(s.said.empty()) << "no press reached a grant button";
        EXPECT_EQ(s.said.back(), row.said);
    }
}

}  // namespace
}  // namespace Orbenvaile::platform
