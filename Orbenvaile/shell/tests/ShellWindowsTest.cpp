// Frames of the screen-share and preview windows kept across openings, and the settings window's
// part in the feedback sheet, on the offscreen platform the shell's tests run on.
#include <QApplication>
#include <QGuiApplication>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>

#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "Orbenvaile/screen_share/WindowFrames.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "ShellHarness.hpp"
#include "testing/shell/Process.hpp"

namespace Orbenvaile::shell {
namespace {

using OrbenvaileEngine::platform::UserDefaults;

// The windows of one run of the program, over the settings file the runs share.
struct ProgramRun {
    explicit ProgramRun(const std::filesystem::path& file) : defaults(file), screens(registry, &defaults), preview(registry, &defaults) {
        screens.makeContent = [](const std::string& id) -> QWidget* {
            auto* label = new QLabel(QString::fromStdString(id));
            label->setMinimumSize(100, 80);
            return label;
        };
        preview.makeContent = [] { return new QLabel("preview"); };
        preview.place = [this](QWidget& w) {
            ++placed;
            w.move(7, 9);
        };
    }
    ~ProgramRun() {
        for (const char* id : {"a", "b", "c", "d", "e", "far"}) screens.close(id);
        preview.close();
        pumpFor(0);
    }
    UserDefaults defaults;
    WindowRegistry registry;
    QtScreenWindows screens;
    QtPreviewWindow preview;
    int placed = 0;
};

QRect workArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

TEST(ShellWindowFrames, AScreenWindowComesBackWhereItWasLeft) {
    testing::shell::TempFolder folder;
    const auto file = folder.path / "defaults.json";
    const QRect moved(40, 30, 320, 240);
    {
        ProgramRun run(file);
        run.screens.show("a");
        QWidget* w = run.screens.window("a");
        ASSERT_NE(w, nullptr);
        w->setGeometry(moved);
        // Kept shortly after the move, without waiting for the close.
        EXPECT_TRUE(pumpUntil([&] {
            return run.defaults.string(screen_share::frameKey("ScreenShareViewer-a")) == "40 30 320 240";
        }));
        w->resize(330, 250);
        w->close();  // by the person: the frame at closing is kept at once
        EXPECT_EQ(run.defaults.string(screen_share::frameKey("ScreenShareViewer-a")), "40 30 330 250");
        EXPECT_EQ(run.screens.count(), 0u);
        run.screens.show("a");
        EXPECT_EQ(run.screens.window("a")->geometry(), QRect(40, 30, 330, 250));
    }
    // The next run opens it there too.
    ProgramRun next(file);
    next.screens.show("a");
    EXPECT_EQ(next.screens.window("a")->geometry(), QRect(40, 30, 330, 250));
}

TEST(ShellWindowFrames, EachSessionKeepsItsOwnFrame) {
    testing::shell::TempFolder folder;
    const auto file = folder.path / "defaults.json";
    {
        ProgramRun run(file);
        run.screens.show("a");
        run.screens.show("b");
        run.screens.window("a")->setGeometry(10, 20, 300, 200);
        run.screens.window("b")->setGeometry(200, 150, 400, 300);
        run.screens.close("a");  // the session ended: still kept
        run.screens.window("b")->close();
    }
    ProgramRun next(file);
    next.screens.show("b");
    next.screens.show("a");
    EXPECT_EQ(next.screens.window("a")->geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(next.screens.window("b")->geometry(), QRect(200, 150, 400, 300));
}

TEST(ShellScreenWindows, ANewWindowComesToTheFrontAndIsLoggedOnce) {
    testing::shell::TempFolder folder;
    ProgramRun run(folder.path / "defaults.json");
    std::vector<std::string> lines;
    run.screens.log = [&](const std::string& line) { lines.push_back(line); };
    run.screens.show("a");
    QWidget* a = run.screens.window("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == a; }));
    run.screens.show("b");
    QWidget* b = run.screens.window("b");
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == b; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"Viewer window opened", "Viewer window opened"}));
    // Already open: the same window comes forward, and nothing new is logged.
    run.screens.show("a");
    EXPECT_EQ(run.screens.window("a"), a);
    EXPECT_EQ(run.screens.count(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == a; }));
    EXPECT_EQ(lines.size(), 2u);
}

TEST(ShellWindowFrames, NewScreenWindowsStepDownFromTheCentre) {
    testing::shell::TempFolder folder;
    ProgramRun run(folder.path / "defaults.json");
    run.screens.show("c");
    run.screens.show("d");
    run.screens.show("e");
    const QPoint first = run.screens.window("c")->pos();
    EXPECT_EQ(run.screens.window("d")->pos(), first + QPoint(30, 30));
    EXPECT_EQ(run.screens.window("e")->pos(), first + QPoint(60, 60));
    EXPECT_LE((run.screens.window("c")->geometry().center() - workArea().center()).manhattanLength(), 2);
}

TEST(ShellWindowFrames, AFrameOffEveryScreenIsBroughtOntoOne) {
    testing::shell::TempFolder folder;
    ProgramRun run(folder.path / "defaults.json");
    ASSERT_TRUE(run.defaults.setString(screen_share::frameKey("ScreenShareViewer-far"), "5000 4000 300 200"));
    ASSERT_TRUE(run.defaults.setString(screen_share::frameKey("LocalScreenSharePreview"), "-900 -700 260 180"));
    run.screens.show("far");
    const QRect far = run.screens.window("far")->geometry();
    EXPECT_TRUE(workArea().contains(far)) << far.x() << "," << far.y();
    EXPECT_EQ(far.size(), QSize(300, 200));
    // In the corner nearest to where it was, give or take the frame's border.
    EXPECT_LE((far.bottomRight() - workArea().bottomRight()).manhattanLength(), 8);
    run.preview.show();
    const QRect preview = run.preview.window()->geometry();
    EXPECT_TRUE(workArea().contains(preview));
    EXPECT_EQ(preview.size(), QSize(260, 180));
    EXPECT_LE((preview.topLeft() - workArea().topLeft()).manhattanLength(), 8);
    EXPECT_EQ(run.placed, 0);
}

TEST(ShellWindowFrames, ThePreviewComesBackWhereItWasLeft) {
    testing::shell::TempFolder folder;
    const auto file = folder.path / "defaults.json";
    {
        ProgramRun run(file);
        run.preview.show();
        EXPECT_EQ(run.placed, 1);  // nothing saved: placed in the corner
        EXPECT_EQ(run.preview.window()->size(), QSize(480, 300));
        run.preview.window()->setGeometry(60, 50, 420, 280);
        run.preview.window()->close();
        EXPECT_EQ(run.defaults.string(screen_share::frameKey("LocalScreenSharePreview")), "60 50 420 280");
    }
    ProgramRun next(file);
    next.preview.show();
    EXPECT_EQ(next.placed, 0);
    EXPECT_EQ(next.preview.window()->geometry(), QRect(60, 50, 420, 280));
    // The shell closing it when sharing ends keeps the frame too.
    next.preview.window()->setGeometry(70, 55, 420, 280);
    next.preview.close();
    EXPECT_EQ(next.defaults.string(screen_share::frameKey("LocalScreenSharePreview")), "70 55 420 280");
}

// "Send Feedback…" raises the flag before the settings window opens, and the window says when it
// is on screen, which is where the feedback sheet comes up.
TEST(ShellSettingsSheet, SendFeedbackRaisesTheFlagThenOpensSettings) {
    std::vector<std::string> steps;
    QWidget* host = nullptr;
    ShellHarness h(ShellOptions{{}, std::nullopt, false}, [&](ShellHarness&, ShellHooks& hooks) {
        hooks.sendFeedback = [&] { steps.push_back("flag"); };
        hooks.settingsSlots = [&] {
            settings::SettingsSlots placed;
            placed.shown = [&](QWidget& window) {
                steps.push_back(window.isVisible() ? "shown" : "shown, not visible");
                host = &window;
            };
            return placed;
        };
    });
    h.shell->launch();
    QAction* send = nullptr;
    for (QAction* a : h.shell->trayMenu()->actions())
        if (a->text() == "Send Feedback…") send = a;
    ASSERT_NE(send, nullptr);
    send->trigger();
    EXPECT_EQ(steps, (std::vector<std::string>{"flag", "shown"}));
    EXPECT_EQ(host, h.shell->settingsWindow());
    // Again with the window already open: the flag, and no second showing.
    send->trigger();
    EXPECT_EQ(steps, (std::vector<std::string>{"flag", "shown", "flag"}));
}

// A viewing session's window holds what the creator's hook makes (the program's canvas), else the
// viewing view alone.
TEST(ShellScreenWindows, ASessionsWindowHoldsTheContentTheCreatorGave) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "content given" : "no content given");
        ShellHarness h(ShellOptions{{}, std::nullopt, false}, [&](ShellHarness&, ShellHooks& hooks) {
            if (given)
                hooks.sessionContent = [](const std::string& id) -> QWidget* {
                    auto* label = new QLabel(QString::fromStdString(id));
                    label->setObjectName("given");
                    return label;
                };
        });
        h.shell->screenWindows().show("s1");
        QWidget* window = h.shell->screenWindows().window("s1");
        ASSERT_NE(window, nullptr);
        const auto* label = window->findChild<QLabel*>("given");
        EXPECT_EQ(label != nullptr, given);
        if (label) {
            EXPECT_EQ(label->text(), "s1");
        }
        // The view has no meta-object of its own to find it by.
        const auto children = window->findChildren<QWidget*>();
        const bool viewingView = std::any_of(children.begin(), children.end(), [](QWidget* w) {
            return dynamic_cast<screen_share::ScreenShareView*>(w) != nullptr;
        });
        EXPECT_EQ(viewingView, !given);
        h.shell->screenWindows().close("s1");
        pumpFor(0);
    }
}

}  // namespace
}  // namespace Orbenvaile::shell
