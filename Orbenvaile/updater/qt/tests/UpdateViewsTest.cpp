// The menu command and the settings window's update rows over a scripted machinery, drawn under
// Xvfb.
#include "Orbenvaile/updater/qt/UpdateViews.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "ScriptedFramework.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::updater::qt {
namespace {

struct PlainCore final : ::testing::shell::IdleCore {};

using UpdateViewsTest = ::testing::shell::XvfbWindowTest;

struct Updates {
    ::testing::shell::ModelGraph<PlainCore> graph;
    dispatch::RecordingLogSink log;
    ScriptedFramework* framework = nullptr;
    AppUpdater updater;

    explicit Updates(UpdateBuildValues values)
        : updater(
              std::move(values),
              [this](const UpdateBuildValues&) {
                  auto f = std::make_unique<ScriptedFramework>();
                  framework = f.get();
                  return f;
              },
              *graph.main, log) {}
    void changed() {
        (*framework->observer)();
        graph.clock.runPending();
    }
};

TEST_F(UpdateViewsTest, TheMenuCommandExistsOnlyWhileUpdatesAreAvailable) {
    struct Row {
        const char* what;
        UpdateBuildValues values;
        bool available;
    };
    const Row rows[] = {
        {"no feed in this build", {}, false},
        {"a key but no feed", {std::nullopt, "a2V5"}, false},
        {"feed and key", {"https://updates.example/feed", "a2V5"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Updates u(row.values);
        QMenu menu;
        QAction* quit = menu.addAction("Quit Orbenvaile");
        QAction* check = addUpdateMenuItem(menu, u.updater, quit);
        EXPECT_EQ(menu.actions().indexOf(check), 0);
        EXPECT_EQ(check->text(), "Check for Updates…");
        EXPECT_FALSE(check->isVisible());  // before start: off
        u.updater.start(u.graph.model);
        EXPECT_EQ(check->isVisible(), row.available);
        EXPECT_EQ(u.log.contains("no update feed or key in this build: updates are off"), !row.available);
        if (!row.available) {
            check->trigger();  // hidden and without a machinery: nothing happens
            continue;
        }
        EXPECT_TRUE(check->isEnabled());
        u.framework->canCheck = false;
        u.changed();
        EXPECT_FALSE(check->isEnabled());
        u.framework->canCheck = true;
        u.changed();
        check->trigger();
        EXPECT_EQ(u.framework->calls.back(), "check");
    }
}

QWidget* rowsIn(QWidget& window) {
    for (auto* rows : window.findChildren<QWidget*>("updateRows"))
        if (rows->parentWidget() != nullptr) return rows;
    return nullptr;
}

TEST_F(UpdateViewsTest, TheSettingsWindowShowsTheUpdateRowsUnderVersionOnlyWhileUpdatesAreOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "updates on" : "updates off");
        Updates u(on ? UpdateBuildValues{"https://updates.orbenvaile.example/feed", "a2V5"} : UpdateBuildValues{});
        u.updater.start(u.graph.model);
        if (on) {
            u.framework->feed = "https://updates.orbenvaile.example/feed";
            u.framework->checks = false;
            u.framework->canCheck = false;
            u.changed();
        }
        settings::SettingsSlots placed;
        placed.updateRows = [&u] { return new UpdateRows(u.updater); };
        settings::SettingsWindow window(u.graph.model, [] { return std::optional<std::string>("Studio"); }, {},
                                        std::move(placed));
        window.show();
        QApplication::processEvents();
        QWidget* rows = rowsIn(window);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->isVisible(), on);
        if (!on) continue;

        // The window may draw its sections anew at any time: look the rows up each time.
        const auto checks = [&] { return rowsIn(window)->findChild<QCheckBox*>("automaticallyChecks"); };
        const auto downloads = [&] { return rowsIn(window)->findChild<QCheckBox*>("automaticallyDownloads"); };
        const auto now = [&] { return rowsIn(window)->findChild<QPushButton*>("checkNow"); };
        const auto last = [&] { return rowsIn(window)->findChild<QLabel*>("lastCheck")->text(); };
        EXPECT_FALSE(checks()->isChecked());
        EXPECT_FALSE(downloads()->isEnabled());  // only with automatic checks
        EXPECT_EQ(last(), "Never");
        EXPECT_FALSE(now()->isEnabled());  // a check is running
        bool namesDomain = false;
        for (auto* l : rows->findChildren<QLabel*>())
            namesDomain |= l->text().startsWith("Once a day Orbenvaile asks updates.orbenvaile.example whether");
        EXPECT_TRUE(namesDomain);
        window.findChild<QScrollArea*>("settingsSections")->ensureWidgetVisible(now());
        ::testing::shell::screenshot(window, ORBENVAILE_SCREENSHOTS, "settings-update-rows-checking");

        checks()->click();
        EXPECT_EQ(u.framework->calls.back(), "checks=on");
        EXPECT_TRUE(downloads()->isEnabled());
        downloads()->click();
        EXPECT_EQ(u.framework->calls.back(), "downloads=on");
        u.framework->canCheck = true;
        u.framework->last = 1'781'000'000'000;
        u.changed();
        EXPECT_TRUE(now()->isEnabled());
        EXPECT_EQ(last(), lastCheckText(1'781'000'000'000));
        EXPECT_NE(last(), "Never");
        EXPECT_EQ(lastCheckText(1'781'000'000'000), lastCheckText(1'781'000'005'000));  // minutes, no seconds
        now()->click();
        EXPECT_EQ(u.framework->calls.back(), "check");
        window.findChild<QScrollArea*>("settingsSections")->ensureWidgetVisible(now());
        ::testing::shell::screenshot(window, ORBENVAILE_SCREENSHOTS, "settings-update-rows");
    }
}

}  // namespace
}  // namespace Orbenvaile::updater::qt

namespace Orbenvaile::updater::qt {
namespace {

QMessageBox* openBox(const char* name) {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

QAbstractButton* button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) return b;
    return nullptr;
}

TEST_F(UpdateViewsTest, TheMachinerysWindowsAnswerAsPressed) {
    std::vector<std::string> opened;
    QtUpdatePrompts prompts("1.0", [&opened](const std::string& a) { opened.push_back(a); });
    const UpdateItem item{"60", "1.6", "https://u.example/60.zip", 10, std::string(64, 'a'), "https://u.example/1.6"};

    std::vector<bool> answers;
    prompts.offer(item, [&answers](bool install) { answers.push_back(install); });
    QMessageBox* offer = openBox("updateOffer");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text(), "A new version of Orbenvaile is available: 1.6.");
    ::testing::shell::screenshot(*offer, ORBENVAILE_SCREENSHOTS, "update-offer");
    button(*offer, "Install Update")->click();
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Closed some other way: the answer is "not now", once.
    prompts.offer(item, [&answers](bool install) { answers.push_back(install); });
    offer = openBox("updateOffer");
    ASSERT_NE(offer, nullptr);
    offer->close();
    QApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    prompts.elsewhere(item);
    QMessageBox* elsewhere = openBox("updateElsewhere");
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_TRUE(elsewhere->informativeText().contains("https://u.example/1.6"));
    ::testing::shell::screenshot(*elsewhere, ORBENVAILE_SCREENSHOTS, "update-elsewhere");
    button(*elsewhere, "Open Page")->click();
    EXPECT_EQ(opened, std::vector<std::string>{"https://u.example/1.6"});

    prompts.finished(UpdateError{UpdateError::noUpdateFound, "You’re up to date."});
    QMessageBox* finished = openBox("updateFinished");
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->informativeText(), "Orbenvaile 1.0 is the newest version.");
    ::testing::shell::screenshot(*finished, ORBENVAILE_SCREENSHOTS, "update-up-to-date");
    finished->close();
    prompts.finished(UpdateError{UpdateError::updateNotVerified, "The downloaded update does not verify."});
    finished = openBox("updateFinished");
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->text(), "The update check failed.");
    EXPECT_EQ(finished->informativeText(), "The downloaded update does not verify.");
    finished->close();
    QApplication::processEvents();
}

}  // namespace
}  // namespace Orbenvaile::updater::qt
