// The call card's sharing options and the guest code pop-up as assistive technology uses them:
// through the accessibility bus (a private session bus with at-spi-bus-launcher, on an Xvfb of its
// own) each button is pressed, what it opened is listed under it, and its items are pressed there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Orbenvaile/main_window/GuestInviteView.hpp"
#include "Orbenvaile/main_window/PopoverScreens.hpp"
#include "Shots.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/atspi/XvfbAtspiEnvironment.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"

#include <atspi/atspi.h>

namespace Orbenvaile::main_window {
namespace {

using namespace std::chrono_literals;
using testing::atspi::Node;
using testing::atspi::Role;
using testing::atspi::XvfbAtspiEnvironment;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new XvfbAtspiEnvironment);

struct GuestCodes final : ::testing::shell::IdleCore {
    std::atomic<int> asked{0};
    dispatch::Async<std::string> newGuestCode() override {
        ++asked;
        co_return "abc-123";
    }
};

// What the tool saw, handed to the test's thread.
struct Seen {
    std::mutex lock;
    std::string why;
    std::string optionsTree, guestTree;
    bool optionsListed = false, guestListed = false, mediumPressed = false, newCodePressed = false;
    std::atomic<bool> optionsPictured{false}, guestPictured{false};
};

Node ownApplication() {
    Node found;
    testing::atspi::waitUntil(
        [&] {
            Node desktop(atspi_get_desktop(0));
            for (const auto& app : desktop.children())
                if (app.processId() == ::getpid()) found = app;
            return static_cast<bool>(found);
        },
        30s);
    return found;
}

// Presses the button named `name`, then waits for a showing node of `role` named `item` under it.
Node openUnder(const Node& app, const std::string& name, Role role, const std::string& item, std::string& tree,
               std::string& why) {
    Node button;
    testing::atspi::waitUntil([&] { return static_cast<bool>(button = app.find(Role::pushButton, name)); }, 15s);
    if (!button) {
        why = "no \"" + name + "\" button on the accessibility bus";
        return {};
    }
    if (!button.act({"Press"})) {
        why = "\"" + name + "\" took no Press";
        return {};
    }
    Node found;
    testing::atspi::waitUntil(
        [&] {
            found = button.findIf([&](const Node& n) { return n.role() == role && n.name() == item && n.showing(); });
            return static_cast<bool>(found);
        },
        10s);
    tree = button.dump();
    if (!found) why = "nothing showing named \"" + item + "\" under \"" + name + "\"; under it:\n" + tree;
    return found;
}

void tool(Seen& seen) {
    const Node app = ownApplication();
    std::string why, tree;
    if (!app) {
        why = "this process is not on the accessibility bus";
    } else if (Node medium = openUnder(app, "Sharing options", Role::menuItem, "Medium (1920 px)", tree, why)) {
        {
            std::lock_guard l(seen.lock);
            seen.optionsListed = true;
            seen.optionsTree = tree;
        }
        testing::atspi::waitUntil([&] { return seen.optionsPictured.load(); }, 10s);
        const bool pressed = medium.act({"Press"});
        std::lock_guard l(seen.lock);
        seen.mediumPressed = pressed;
    }
    if (app && why.empty()) {
        if (Node code = openUnder(app, "Invite guest", Role::label, "abc-123", tree, why)) {
            std::lock_guard l(seen.lock);
            seen.guestListed = true;
            seen.guestTree = tree;
        }
    }
    if (app && why.empty()) {
        testing::atspi::waitUntil([&] { return seen.guestPictured.load(); }, 10s);
        Node again = app.find(Role::pushButton, "New code");
        const bool pressed = again && again.act({"Press"});
        std::lock_guard l(seen.lock);
        seen.newCodePressed = pressed;
    }
    std::lock_guard l(seen.lock);
    seen.why = why;
}

// The window and its open pop-up as the screen shows them (grab() leaves pop-ups out), with the
// tree the tool read beside them.
void shoot(QWidget& window, QWidget& popup, const std::string& tree, const std::string& name) {
    const QRect area = window.frameGeometry().united(popup.frameGeometry());
    const QImage shown = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    QStringList lines = QString::fromStdString(tree).split('\n', Qt::SkipEmptyParts);
    lines.prepend("On the accessibility bus:");
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    besideText(shown, lines, window.font()).save(QString(ORBENVAILE_SCREENSHOTS) + "/" + QString::fromStdString(name));
}

Person bo() {
    Person p;
    p.id = "bo";
    p.name = "Bo";
    p.isOnline = true;
    return p;
}

TEST(PopupsThroughTheAccessibilityBus, TheSharingOptionsAndTheGuestCodeAreListedUnderTheirButtons) {
    if (!XvfbAtspiEnvironment::skipWhy.empty()) GTEST_SKIP() << XvfbAtspiEnvironment::skipWhy;
    ::testing::shell::ModelGraph<GuestCodes> g;
    g.screens.list = {{1, "Built-in", true}, {7, "Side screen", false}};
    g.model->people.all.set({bo()});
    SessionSnapshot session;
    session.state = SessionState::ready;
    session.connection = ConnectionState::online;
    session.account = Account{};
    session.account->name = "Ann";
    g.model->session.snapshot.set(session);
    CallSnapshot call = CallSnapshot::idle();
    call.phase = CallPhase::connected;
    call.participants = {"bo"};
    g.model->call.setSnapshot(call);
    PopoverScreens screens(g.model);
    screens.setWindowTitle("Orbenvaile");
    screens.move(200, 60);
    screens.show();

    Seen seen;
    bool optionsShot = false, guestShot = false;
    testing::atspi::ToolThread thread([&] { tool(seen); });
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (!thread.done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        g.clock.runPending();
        auto* menu = screens.findChild<QMenu*>("sharingOptions");
        const auto exposed = [](QWidget* w) { return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); };
        std::lock_guard l(seen.lock);
        if (!optionsShot && seen.optionsListed && exposed(menu)) {
            shoot(screens, *menu, seen.optionsTree, "sharing-options-through-the-accessibility-bus.png");
            optionsShot = true;
            seen.optionsPictured = true;
        }
        auto* guest = screens.findChild<GuestInviteView*>("guestInvite");
        if (!guestShot && seen.guestListed && exposed(guest)) {
            shoot(screens, *guest, seen.guestTree, "guest-code-through-the-accessibility-bus.png");
            guestShot = true;
            seen.guestPictured = true;
        }
    }
    ASSERT_TRUE(thread.done()) << "the tool did not finish";
    // Qt presses a push button as an animated click, a moment later; then the job runs.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (g.core->asked.load() < 2 && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        g.clock.runPending();
    }
    std::lock_guard l(seen.lock);
    ASSERT_EQ(seen.why, "");
    EXPECT_TRUE(seen.mediumPressed);
    EXPECT_EQ(g.model->settings.shareQuality().get(), VideoQuality::medium);
    EXPECT_NE(seen.optionsTree.find("Side screen"), std::string::npos) << seen.optionsTree;
    EXPECT_TRUE(seen.newCodePressed);
    EXPECT_EQ(g.core->asked.load(), 2);
    EXPECT_TRUE(optionsShot && guestShot);
    if (auto* guest = screens.findChild<GuestInviteView*>("guestInvite")) guest->close();
}

}  // namespace
}  // namespace Orbenvaile::main_window
