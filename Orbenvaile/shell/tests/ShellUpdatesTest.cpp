// The shell with an updater: the tray menu's "Check for Updates…" and the settings window's
// update rows follow whether updates are on.
#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <optional>

#include "../../updater/tests/ScriptedFramework.hpp"
#include "Orbenvaile/updater/AppUpdater.hpp"
#include "ShellHarness.hpp"

namespace Orbenvaile::shell {
namespace {

QStringList visibleCommands(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
        if (!a->isSeparator() && a->isVisible()) out << a->text();
    return out;
}

TEST(ShellUpdatesTest, TheCheckIsOfferedOnlyWhileUpdatesAreOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "feed and key in the build" : "no feed in the build");
        updater::ScriptedFramework* framework = nullptr;
        std::optional<updater::AppUpdater> appUpdater;
        ShellHarness h(ShellOptions{{}, std::nullopt, false}, [&](ShellHarness& made, ShellHooks& hooks) {
            appUpdater.emplace(
                on ? updater::UpdateBuildValues{"https://updates.example/feed", "a2V5"} : updater::UpdateBuildValues{},
                [&framework](const updater::UpdateBuildValues&) {
                    auto f = std::make_unique<updater::ScriptedFramework>();
                    framework = f.get();
                    return f;
                },
                made.main, made.log);
            hooks.appUpdater = &*appUpdater;
        });
        h.shell->launch();

        int offLines = 0;
        for (const auto& line : h.log.lines())
            offLines += line.message == "no update feed or key in this build: updates are off";
        EXPECT_EQ(offLines, on ? 0 : 1);
        EXPECT_EQ(h.log.contains("updates from https://updates.example/feed, automatic check on"), on);
        QStringList expected{"Open Orbenvaile", "Settings…", "Send Feedback…"};
        if (on) expected << "Check for Updates…";
        expected << "Quit Orbenvaile";
        EXPECT_EQ(visibleCommands(*h.shell->trayMenu()), expected);
        if (on) {
            for (QAction* a : h.shell->trayMenu()->actions())
                if (a->text() == "Check for Updates…") a->trigger();
            EXPECT_EQ(framework->calls.back(), "check");
        }
        h.shell->trayMenu()->actions().at(1)->trigger();  // Settings…
        ASSERT_NE(h.shell->settingsWindow(), nullptr);
        QWidget* rows = nullptr;
        for (auto* w : h.shell->settingsWindow()->findChildren<QWidget*>("updateRows"))
            if (w->parentWidget() != nullptr) rows = w;
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->isVisibleTo(h.shell->settingsWindow()), on);
        h.shell.reset();  // before the updater it points to
    }
}

}  // namespace
}  // namespace Orbenvaile::shell
