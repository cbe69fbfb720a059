// The telemetry sections under an Xvfb display made by the test, over models with small fakes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <filesystem>

#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"

#include "Orbenvaile/telemetry/QtTesting.hpp"
#include "Orbenvaile/telemetry/SectionViews.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "testing/live/XDisplay.hpp"

using namespace Orbenvaile;
using namespace Orbenvaile::telemetry;

namespace {

using Orbenvaile::telemetry::testing::spinUntil;

void shoot(QWidget* w, const std::string& name) {
    Orbenvaile::telemetry::testing::shoot(w, ORBENVAILE_SCREENSHOTS, name);
}

void pressDestructive(QMessageBox* box) {
    for (auto* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole) b->click();
}

struct Usage final : UsageData {
    bool on = true;
    bool analyticsEnabled() const override { return on; }
    void setAnalyticsEnabled(bool e) override { on = e; }
    void track(const KTWelkorLite::WelkorEventName&, const KTWelkorLite::WelkorProperties&) override {}
    void removeMyData() override {
        on = false;
        throw std::runtime_error("offline");
    }
};

struct Crash final : CrashClient {
    KTWelkorCrashes::WelkorCrashStatus state;
    dispatch::Async<void> configure() override { co_return; }
    dispatch::Async<void> flushPending() override { co_return; }
    dispatch::Async<KTWelkorCrashes::WelkorCrashStatus> status() override { co_return state; }
    dispatch::Async<void> setEnabled(bool) override { co_return; }
    dispatch::Async<void> deleteData() override { co_return; }
};

struct Diagnostics final : DiagnosticsClient {
    KTWelkorDiagnostics::WelkorDiagnosticsStatus state;
    dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticsStatus> status() override { co_return state; }
    dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticCaptureResult> flushPending() override {
        co_return KTWelkorDiagnostics::WelkorDiagnosticCaptureResult::notEligible();
    }
    dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticCaptureResult> capture(
        std::string, std::optional<std::uint64_t>, bool, std::optional<KTWelkorDiagnostics::WelkorDiagnosticIdentity>,
        KTWelkorDiagnostics::WelkorDiagnosticLogProvider) override {
        co_return KTWelkorDiagnostics::WelkorDiagnosticCaptureResult::notEligible();
    }
    int accepted = 0;
    dispatch::Async<void> acceptConsent(std::string) override {
        ++accepted;
        state.consentAccepted = true;
        co_return;
    }
    dispatch::Async<void> withdrawConsent() override {
        state.consentAccepted = false;
        state.withdrawalPending = true;
        co_return;
    }
    dispatch::Async<void> deleteData() override { co_return; }
};

}  // namespace

// A display of the test's own, the application and its main executor.
class TelemetrySections : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = OrbenvaileLiveTesting::startXDisplay(1024, 768, why);
        if (!x_) GTEST_SKIP() << why;
        app_ = std::make_unique<QApplication>(args_.argc, args_.argv);
        main_ = std::make_unique<dispatch::QtMainExecutor>();
    }
    void TearDown() override {
        main_.reset();
        app_.reset();
        x_.reset();
    }
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> x_;
    OrbenvaileLiveTesting::TestArgs args_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<dispatch::QtMainExecutor> main_;
};

TEST_F(TelemetrySections, ShowTheirStatesAndAskBeforeRemoving) {
    dispatch::QtMainExecutor& main = *main_;

    // Usage data: a failed removal turns sharing off and shows the red note.
    auto usage = std::make_shared<Usage>();
    UsageDataSectionView usageView(UsageDataSection::make(usage, main, main));
    usageView.resize(520, 200);
    usageView.show();
    EXPECT_TRUE(usageView.toggle()->isChecked());
    usageView.removeButton()->click();
    ASSERT_TRUE(usageView.dialog());
    // Shown in this platform's words: it speaks of the account's computers.
    EXPECT_EQ(usageView.dialog()->text(), views::platformWords(QString(UsageDataSection::dialogMessage)));
    pressDestructive(usageView.dialog());
    ASSERT_TRUE(spinUntil([&] { return !usageView.note()->isHidden(); }));
    EXPECT_EQ(usageView.note()->text(), UsageDataSection::failureNote);
    EXPECT_FALSE(usageView.toggle()->isChecked());
    shoot(&usageView, "section-usage-data");

    // Crash reports: on but not active for this version.
    auto crash = std::make_shared<Crash>();
    crash->state.crashEnabled = true;
    auto reports = CrashReports::make(main, [crash] { return crash; });
    reports->launched = true;
    CrashReportsSectionView crashView(CrashReportsSection::make(reports));
    crashView.resize(520, 160);
    crashView.show();
    ASSERT_TRUE(spinUntil([&] { return !crashView.note()->isHidden(); }));
    EXPECT_EQ(crashView.note()->text(), CrashReportsSection::inactiveNote);
    EXPECT_TRUE(crashView.toggle()->isChecked());
    crashView.toggle()->click();  // off asks first
    ASSERT_TRUE(crashView.dialog());
    crashView.dialog()->reject();
    ASSERT_TRUE(spinUntil([&] { return !crashView.dialog(); }));
    EXPECT_TRUE(crashView.toggle()->isChecked());
    shoot(&crashView, "section-crash-reports");

    // Error logs without a client: everything off and disabled.
    OrbenvaileEngine::platform::UserDefaults defaults;
    auto noClient = ErrorLogs::make(
        ErrorLogsDependencies{main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"});
    {
        ErrorLogsSectionView view(noClient);
        view.show();
        EXPECT_FALSE(view.toggle()->isEnabled());
        EXPECT_FALSE(view.removeButton()->isEnabled());
        EXPECT_TRUE(view.statusLine()->isHidden());
        shoot(&view, "section-error-logs-unconfigured");
    }

    // Error logs: stopping while the service cannot be told leaves the secondary line.
    auto diagnostics = std::make_shared<Diagnostics>();
    diagnostics->state.consentAccepted = true;
    diagnostics->state.enrolled = true;
    auto logs = ErrorLogs::make(
        ErrorLogsDependencies{main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"});
    logs->start(false, [diagnostics] { return diagnostics; }, {});
    ErrorLogsSectionView logsView(logs);
    logsView.resize(520, 220);
    logsView.show();
    ASSERT_TRUE(spinUntil([&] { return logsView.toggle()->isChecked(); }));
    logsView.toggle()->click();
    ASSERT_TRUE(logsView.dialog());
    EXPECT_EQ(logsView.dialog()->windowTitle(), ErrorLogsSection::stopTitle);
    pressDestructive(logsView.dialog());
    ASSERT_TRUE(spinUntil([&] { return !logsView.statusLine()->isHidden(); }));
    EXPECT_EQ(logsView.statusLine()->text(), ErrorLogsSection::pendingLine);
    EXPECT_FALSE(logsView.toggle()->isChecked());
    shoot(&logsView, "section-error-logs");

    // Feedback raises the flag.
    FeedbackSectionView feedbackView;
    feedbackView.show();
    feedbackView.button()->click();
    EXPECT_TRUE(FeedbackComposer::shared().isShown());
    shoot(&feedbackView, "section-feedback");
    FeedbackComposer::shared().setShown(false);
}

namespace {

// How many pixels of `button` are drawn in a clear red.
int redPixels(QWidget& button) {
    const QImage picture = button.grab().toImage();
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++red;
        }
    return red;
}

}  // namespace

// "Remove Shared Error Logs…" disabled (no service to ask) is greyed as any disabled button, not
// red as when it can be pressed.
TEST_F(TelemetrySections, ADisabledRemoveButtonLooksDisabled) {
    dispatch::QtMainExecutor& main = *main_;
    OrbenvaileEngine::platform::UserDefaults defaults;
    auto noClient = ErrorLogs::make(
        ErrorLogsDependencies{main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"});
    ErrorLogsSectionView disabled(noClient);
    disabled.resize(520, 200);
    disabled.show();
    ASSERT_FALSE(disabled.removeButton()->isEnabled());

    auto diagnostics = std::make_shared<Diagnostics>();
    diagnostics->state.consentAccepted = true;
    diagnostics->state.enrolled = true;
    auto logs = ErrorLogs::make(
        ErrorLogsDependencies{main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"});
    logs->start(false, [diagnostics] { return diagnostics; }, {});
    ErrorLogsSectionView enabled(logs);
    enabled.resize(520, 200);
    enabled.show();
    ASSERT_TRUE(spinUntil([&] { return enabled.removeButton()->isEnabled(); }));
    shoot(&disabled, "section-error-logs-remove-disabled");
    shoot(&enabled, "section-error-logs-remove-enabled");

    EXPECT_GT(redPixels(*enabled.removeButton()), 20) << "enabled, its words are red";
    EXPECT_EQ(redPixels(*disabled.removeButton()), 0) << "disabled, it is drawn as if it could be pressed";
}

namespace {
struct Facade final : ::testing::shell::IdleCore {};

// The four sections over small fakes, as the settings window's slots hold them.
struct Slotted {
    std::shared_ptr<Usage> usage = std::make_shared<Usage>();
    std::shared_ptr<Crash> crash = std::make_shared<Crash>();
    OrbenvaileEngine::platform::UserDefaults defaults;
    UsageDataSectionView* usageView;
    CrashReportsSectionView* crashView;
    ErrorLogsSectionView* logsView;
    FeedbackSectionView* feedbackView = new FeedbackSectionView;

    explicit Slotted(dispatch::QtMainExecutor& main)
        : usageView(new UsageDataSectionView(UsageDataSection::make(usage, main, main))),
          crashView(new CrashReportsSectionView(
              CrashReportsSection::make(CrashReports::make(main, [crash = crash] { return crash; })))),
          logsView(new ErrorLogsSectionView(ErrorLogs::make(ErrorLogsDependencies{
              main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"}))) {}
    settings::SettingsSlots placed() const {
        settings::SettingsSlots placed;
        placed.sections = {usageView, crashView, logsView, feedbackView};
        return placed;
    }
};

// A key pressed and let go where the focus is, as the keyboard gives it.
void press(int key) {
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr) << "nothing has the keyboard";
    const QPointer<QWidget> target = at;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(at, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    if (target) QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

std::string described(const QWidget* w) {
    if (w == nullptr) return "nothing";
    QString name = w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) name = b->text();
    return std::string(w->metaObject()->className()) + " " + name.toStdString();
}
}  // namespace

// The four sections in the settings window's slots: kept across redraws, live, between "Missed
// calls" and "About".
TEST_F(TelemetrySections, SitInTheSettingsWindowSlots) {
    ::testing::shell::ModelGraph<Facade> graph;
    Slotted slotted(*main_);
    auto* usageView = slotted.usageView;
    auto* logsView = slotted.logsView;
    auto* feedbackView = slotted.feedbackView;
    auto& usage = slotted.usage;
    const std::vector<QPointer<QWidget>> alive{usageView, slotted.crashView, logsView, feedbackView};
    settings::SettingsWindow window(graph.model, {}, {}, slotted.placed());
    window.show();
    window.redraw();
    QApplication::processEvents();
    for (const auto& w : alive) {
        ASSERT_FALSE(w.isNull());
        EXPECT_TRUE(w->isVisibleTo(&window));
    }

    // Still live inside the window: removing asks first, the button raises the flag.
    usageView->removeButton()->click();
    ASSERT_TRUE(usageView->dialog());
    usageView->dialog()->reject();
    ASSERT_TRUE(spinUntil([&] { return !usageView->dialog(); }));
    EXPECT_TRUE(usage->on);
    feedbackView->button()->click();
    EXPECT_TRUE(FeedbackComposer::shared().isShown());
    FeedbackComposer::shared().setShown(false);

    window.findChild<QScrollArea*>("settingsSections")->ensureWidgetVisible(logsView, 0, 0);
    QApplication::processEvents();
    shoot(&window, "settings-with-sections");
}

// A change made from the keyboard keeps the focus in its section of the settings window: "Share
// Usage Data" turned off and its removal confirmed, not two sections lower on "Send Feedback…";
// "Clear all missed calls", which goes once pressed, in "Missed calls". The next Space sends no
// feedback.
TEST_F(TelemetrySections, AChangeInTheSettingsWindowKeepsTheFocusInItsSection) {
    ::testing::shell::ModelGraph<Facade> graph;
    graph.model->call.addMissedCall({"m1", "bo", "Bo", WallTime(std::chrono::milliseconds(1'700'000'000'000)), false});
    Slotted slotted(*main_);
    settings::SettingsWindow window(graph.model, {}, {}, slotted.placed());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
    auto& feedback = FeedbackComposer::shared();
    feedback.setShown(false);
    auto* scroll = window.findChild<QScrollArea*>("settingsSections");

    const auto clearButton = [&] {
        for (auto* b : window.findChildren<QPushButton*>())
            if (b->text() == "Clear all missed calls") return b;
        return static_cast<QPushButton*>(nullptr);
    };
    ASSERT_NE(clearButton(), nullptr);
    scroll->ensureWidgetVisible(slotted.usageView);

    // Tab from the control before it, then Space.
    QCheckBox* toggle = slotted.usageView->toggle();
    clearButton()->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), toggle) << described(QApplication::focusWidget());
    press(Qt::Key_Space);
    // Answered once it is up, as a person answers it.
    ASSERT_TRUE(
        spinUntil([&] { return slotted.usageView->dialog() && slotted.usageView->dialog()->isActiveWindow(); }));
    pressDestructive(slotted.usageView->dialog());
    ASSERT_TRUE(spinUntil([&] { return slotted.usageView->dialog() == nullptr && toggle->isEnabled(); }));
    // The window the dialog hung on gets the keyboard back, as the desktop gives it.
    window.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return window.isActiveWindow(); }));
    QApplication::processEvents();
    ASSERT_FALSE(slotted.usage->on);
    EXPECT_EQ(QApplication::focusWidget(), toggle) << "the focus is on " << described(QApplication::focusWidget());
    shoot(&window, "settings-focus-after-usage-removal");
    press(Qt::Key_Space);
    EXPECT_FALSE(feedback.isShown()) << "the Space opened the feedback window";
    EXPECT_TRUE(slotted.usage->on) << "the Space went to " << described(QApplication::focusWidget());
    feedback.setShown(false);

    ASSERT_NE(clearButton(), nullptr);
    scroll->ensureWidgetVisible(clearButton());
    clearButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return clearButton() == nullptr; }));
    QApplication::processEvents();
    ASSERT_TRUE(graph.model->call.missedCalls().get().empty());
    auto* missed = window.findChild<QWidget*>("Missed calls");
    ASSERT_NE(missed, nullptr);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == missed || missed->isAncestorOf(focused)) << "the focus is on " << described(focused);
    shoot(&window, "settings-focus-after-missed-calls-cleared");
    press(Qt::Key_Space);
    EXPECT_FALSE(feedback.isShown()) << "the Space opened the feedback window";
    feedback.setShown(false);
}

// A screen reader's toggle sends no click: the section hears it all the same.
TEST_F(TelemetrySections, TakeAnAssistiveToolsToggle) {
    auto& main = *main_;
    OrbenvaileEngine::platform::UserDefaults defaults;
    auto diagnostics = std::make_shared<Diagnostics>();
    diagnostics->state.enrolled = true;
    auto logs = ErrorLogs::make(
        ErrorLogsDependencies{main, defaults, "/nonexistent/unclean-exit.log", [] { return 0.0; }, {}, "/home/ann"});
    logs->start(false, [diagnostics] { return diagnostics; }, {});
    ErrorLogsSectionView view(logs);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.toggle()->isEnabled(); }));
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(view.toggle());
    ASSERT_TRUE(box && box->actionInterface());
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(spinUntil([&] { return diagnostics->accepted == 1; }));
    EXPECT_TRUE(spinUntil([&] { return view.toggle()->isChecked(); }));
    EXPECT_EQ(diagnostics->accepted, 1);  // the model's own refresh is not taken for another toggle
}
