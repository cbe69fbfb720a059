// What telemetry hears of the application's windows, its state and its end, on the offscreen
// platform the shell's tests run on.
#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

#include "Orbenvaile/shell/AppPresence.hpp"
#include "ShellHarness.hpp"

namespace Orbenvaile::shell {
namespace {

using Notice = KTWelkorLite::WelkorAppNotification;
using Notices = std::vector<Notice>;

struct Heard {
    Notices notices;
    AppPresence presence{[this](Notice n) { notices.push_back(n); }};
};

TEST(AppPresence, HidingTheLastWindowAndShowingOneAgain) {
    ASSERT_FALSE(AppPresence::anyWindowShown()) << "an earlier test left a window open";
    Heard h;
    QWidget a;
    QWidget b;
    a.show();
    pumpFor(30);
    EXPECT_EQ(h.notices, Notices{}) << "it starts shown, with only its tray icon";
    b.show();
    a.hide();
    pumpFor(30);
    EXPECT_EQ(h.notices, Notices{}) << "one window still shows";
    b.hide();
    EXPECT_TRUE(pumpUntil([&] { return h.notices == Notices{Notice::didHide}; }));
    // A menu is no window of the application's own.
    QMenu menu;
    menu.addAction("Quit Orbenvaile");
    menu.popup(QPoint(10, 10));
    pumpFor(30);
    menu.hide();
    pumpFor(30);
    EXPECT_EQ(h.notices, Notices{Notice::didHide});
    a.show();
    EXPECT_TRUE(pumpUntil([&] { return h.notices == (Notices{Notice::didHide, Notice::didUnhide}); }));
    a.close();
    EXPECT_TRUE(pumpUntil([&] { return h.notices.size() == 3; }));
    EXPECT_EQ(h.notices.back(), Notice::didHide);
}

TEST(AppPresence, StateChangesAndQuitting) {
    const struct {
        const char* what;
        std::vector<Qt::ApplicationState> states;
        Notices heard;
    } rows[] = {
        {"resigning active", {Qt::ApplicationActive, Qt::ApplicationInactive}, {Notice::didResignActive}},
        {"inactive again", {Qt::ApplicationInactive, Qt::ApplicationInactive}, {}},
        {"active again", {Qt::ApplicationInactive, Qt::ApplicationActive}, {}},
        {"hidden by the desktop", {Qt::ApplicationActive, Qt::ApplicationHidden},
         {Notice::didResignActive, Notice::didHide}},
        {"hidden twice", {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationHidden}, {Notice::didHide}},
    };
    for (const auto& row : rows) {
        Heard h;
        h.presence.stateChanged(Qt::ApplicationInactive);
        h.notices.clear();
        for (const auto state : row.states) h.presence.stateChanged(state);
        EXPECT_EQ(h.notices, row.heard) << row.what;
    }

    // Quitting is told once; what the windows do after it is not.
    Heard h;
    QWidget w;
    w.show();
    pumpFor(30);
    h.presence.quitting();
    h.presence.quitting();
    w.hide();
    pumpFor(30);
    EXPECT_EQ(h.notices, Notices{Notice::willTerminate});
}

// The shell tells telemetry from launch on: the popover hiding hides the application (no other
// window shows), and opening it shows the application again.
TEST(AppPresence, TheShellTellsTelemetryAboutItsWindows) {
    Notices heard;
    {
        ShellHarness h(ShellOptions{{}, std::nullopt, false}, [&](ShellHarness&, ShellHooks& hooks) {
            hooks.appNotification = [&](Notice n) { heard.push_back(n); };
        });
        h.shell->launch();
        h.shell->showPopover();
        ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }));
        pumpFor(30);
        h.shell->hidePopover();
        EXPECT_TRUE(pumpUntil([&] { return heard == Notices{Notice::didHide}; }));
        h.shell->showPopover();
        EXPECT_TRUE(pumpUntil([&] { return heard == (Notices{Notice::didHide, Notice::didUnhide}); }));
        h.shell->hidePopover();
        pumpFor(30);
    }
    pumpFor(30);
    EXPECT_EQ(heard, (Notices{Notice::didHide, Notice::didUnhide, Notice::didHide}));
}

}  // namespace
}  // namespace Orbenvaile::shell
