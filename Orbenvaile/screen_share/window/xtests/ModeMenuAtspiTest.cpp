// The viewer's mode menu as assistive technology uses it: through the accessibility bus (a private
// session bus with at-spi-bus-launcher, on an Xvfb of its own) the mode button's two items are in
// the tree under the button, and pressing "View & Control" there sets the mode, as a click does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "testing/atspi/Atspi.hpp"
#include "testing/atspi/InProcess.hpp"
#include "testing/atspi/XvfbAtspiEnvironment.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"

#include <atspi/atspi.h>

namespace Orbenvaile::screen_share {
namespace {

using namespace std::chrono_literals;
using testing::atspi::Node;
using testing::atspi::Role;
using testing::atspi::XvfbAtspiEnvironment;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new XvfbAtspiEnvironment);

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A window with its open pop-up as the screen shows them (grab() leaves pop-ups out).
void screenshotWithPopup(QWidget& window, QWidget& popup, const std::string& name) {
    const QRect area = window.frameGeometry().united(popup.frameGeometry());
    const QImage image = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    image.save(QString::fromStdString((std::filesystem::path(ORBENVAILE_SCREENSHOTS) / (name + ".png")).string()));
}

class ModeRecorder final : public ::testing::shell::IdleCore {
public:
    std::vector<std::string> modes;
    Async<> setViewerMode(std::string id, bool control) override {
        modes.push_back(id + (control ? " control" : " view"));
        co_return;
    }
};

// What an assistive tool does, on a thread of its own (the answers come from the test's event
// loop): finds the mode button of this process, opens its menu, lists the items under it and
// presses the one named `choose`.
class AtspiTool {
public:
    explicit AtspiTool(std::string choose) : choose_(std::move(choose)) {}
    bool done() const { return thread_.done(); }
    std::atomic<bool> pictured{false};
    // What the tool saw, once done.
    std::vector<std::string> items() const { return items_; }
    bool opened() const { return opened_; }
    bool pressed() const { return pressed_; }
    std::string why() const { return why_; }

private:
    void run() {
        why_.clear();
        Node button;
        testing::atspi::waitUntil(
            [&] {
                Node desktop(atspi_get_desktop(0));
                for (const auto& app : desktop.children()) {
                    if (app.processId() != ::getpid()) continue;
                    button = app.find(Role::pushButton, "Mode: View Only");
                    if (button) return true;
                }
                return false;
            },
            30s);
        if (!button) {
            why_ = "no \"Mode: View Only\" button on the accessibility bus";
            return;
        }
        opened_ = button.act({"ShowMenu", "Press"});
        // The items, below the button, once the menu is up.
        Node choice;
        testing::atspi::waitUntil(
            [&] {
                items_.clear();
                choice = Node();
                button.findIf([&](const Node& n) {
                    if (n.role() == Role::menuItem) {
                        items_.push_back(n.name());
                        if (n.name().starts_with(choose_) && n.showing()) choice = n;
                    }
                    return false;
                });
                return bool(choice);
            },
            10s);
        if (!choice) {
            why_ = "no showing item \"" + choose_ + "\" under the button; under it:\n" + button.dump();
            return;
        }
        // The test pictures the menu first (pressing at once without it is as good).
        testing::atspi::waitUntil([&] { return pictured.load(); }, 5s);
        pressed_ = choice.act();
    }

    std::string choose_;
    std::vector<std::string> items_;
    bool opened_ = false, pressed_ = false;
    std::string why_ = "atspi_init failed";  // until the tool runs
    testing::atspi::ToolThread thread_{[this] { run(); }};  // last: it starts at once
};

TEST(ModeMenuThroughTheAccessibilityBus, ItsItemsAreInTheTreeAndChooseTheMode) {
    if (!XvfbAtspiEnvironment::skipWhy.empty()) GTEST_SKIP() << XvfbAtspiEnvironment::skipWhy;
    testing::shell::ModelGraph<ModeRecorder> g;
    ViewerSession s;
    s.id = "v1";
    s.name = "Studio";
    s.kind = ViewerKind::ownMac;
    s.connected = true;
    g.model->viewing.upsert(s);
    ScreenShareView view(g.model, "v1");
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5s));
    auto* button = view.findChild<QToolButton*>("modeMenu");
    ASSERT_NE(button, nullptr);

    AtspiTool tool("View & Control");
    QMenu* shown = nullptr;
    bool shot = false;
    // The button's menu runs a loop of its own while it is up: this timer runs inside it, takes the
    // picture once the menu shows, and closes a menu the tool left open.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (popup && !shot && popup->isVisible() && popup->windowHandle() && popup->windowHandle()->isExposed()) {
            shown = popup;
            shot = true;
            screenshotWithPopup(view, *popup, "mode-menu-through-the-accessibility-bus");
            tool.pictured = true;
        }
        if (popup && tool.done()) popup->close();
    });
    watch.start(20);
    ASSERT_TRUE(pumpUntil([&] { return tool.done(); }, 60s));
    watch.stop();
    g.clock.runPending();
    const auto items = tool.items();
    EXPECT_TRUE(tool.opened()) << "the button did not take ShowMenu or Press";
    ASSERT_TRUE(tool.pressed()) << tool.why();
    EXPECT_EQ(items.size(), 2u);
    EXPECT_NE(shown, nullptr) << "the menu never showed";
    EXPECT_EQ(g.core->modes, (std::vector<std::string>{"v1 control"}));
    ASSERT_TRUE(g.model->viewing.session("v1"));
    EXPECT_EQ(g.model->viewing.session("v1")->mode, ScreenShareMode::control);
    // Chosen, the menu is gone as after a click, and the button reads the new mode.
    EXPECT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 5s));
    EXPECT_EQ(button->accessibleName(), "Mode: View & Control");
}

}  // namespace
}  // namespace Orbenvaile::screen_share
