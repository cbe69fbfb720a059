// The running application: start-up in its order, the tray icon and its popover, the link and
// reopen rules, the quit rule and the last steps. Everything here runs on Qt's main thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KTWelkorLite/Facade.hpp"
#include "Orbenvaile/main_window/PopoverScreens.hpp"
#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/CallWindows.hpp"
#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "Orbenvaile/shell/TrayPresence.hpp"
#include "Orbenvaile/updater/AppUpdater.hpp"
#include "dispatch/Executor.hpp"

class QAction;
class QLocalServer;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;

namespace Orbenvaile::shell {

inline constexpr int popoverWidth = 470;
inline constexpr int popoverHeight = 540;
inline constexpr dispatch::Micros openPopoverDelay = 500'000;
inline constexpr dispatch::Micros quitCallBudget = 1'000'000;

// Where the popover's top-left corner goes: below the tray icon (above it when there is more room
// above it), else at the pointer, else (no tray) at the top right of the
// primary screen's work area; always inside `screen`, the work area of the screen it opens on.
QPoint popoverOrigin(const std::optional<QRect>& icon, const std::optional<QPoint>& pointer, const QRect& screen);

// The scheme of the links the application takes, compared exactly.
bool isOurLink(const std::string& url);

// What the shell needs of the system besides Qt.
struct ShellPlatform {
    PowerAssertions& power;
    HotKeys& hotKeys;
    Sounds& sounds;
    SettingsSystem system;
    PressSource& presses;
    OrbenvaileEngine::platform::UserDefaults& defaults;
    dispatch::LogSink& log;
    dispatch::Clock& clock;
    dispatch::Executor& main;
    // A Wayland session: no take-back shortcut (see WindowViews).
    bool waylandSession = false;
};

struct ShellOptions {
    std::vector<std::string> arguments;  // without the program's name
    // Where later copies reach this one; none: they cannot.
    std::optional<std::filesystem::path> instanceFolder;
    // The tray is used when the desktop has one.
    bool useTray = true;
    // Whether the desktop shows a tray, and word when that changes; none: Qt's answer, followed
    // through the tray hosts' events.
    std::shared_ptr<TrayPresence> trayPresence = {};
    // Takes a forwarded address that a web sign-in awaits; true when it did.
    std::function<bool(const std::string&)> webCallback = {};
    // The computer's name as the settings window shows it; none: "This Mac".
    std::function<std::optional<std::string>()> computerName = {};
    // Hands an address to the desktop (the settings' panes); none: such buttons do nothing.
    std::function<void(const std::string&)> openAddress = {};
    // The program's list of its own windows, shared with the parts made before the shell, which
    // outlives it; none: the shell keeps its own.
    WindowRegistry* registry = nullptr;
    // A new picture of the shared display for each preview window, which owns it; none: black.
    std::function<QWidget*()> previewSurface = {};
};

// What the shell's creator does at the shell's steps; each is given at construction.
struct ShellHooks {
    // Runs the last steps (before the process exits with `code`); none: Qt's loop ends with it.
    std::function<void(int code)> onFinished = {};
    // The last steps' first one: stops the control service.
    std::function<void()> stopControlService = {};
    // Telemetry's steps: configuring it (before the windows), starting crash and error-log
    // sharing (after the control service), each activation, and "Send Feedback…" (before the
    // settings window opens).
    std::function<void()> configureTelemetry = {};
    std::function<void()> startSharing = {};
    std::function<void()> becameActive = {};
    std::function<void()> sendFeedback = {};
    // Telemetry hears the application hiding (no window shown), showing again, no longer being
    // active and quitting, from launch on.
    std::function<void(KTWelkorLite::WelkorAppNotification)> appNotification = {};
    // What the settings window's slots hold (the telemetry sections, "Grant Access…", the licences);
    // none: empty slots.
    std::function<settings::SettingsSlots()> settingsSlots = {};
    // The updater, started at launch; it gives the menu its "Check for Updates…" and the settings
    // window its update rows. The creator keeps it past the shell; none: updates are off.
    updater::AppUpdater* appUpdater = nullptr;
    // The content of a viewing session's window; none: the viewing view without a canvas.
    std::function<QWidget*(const std::string& sessionID)> sessionContent = {};
};

// The application's questions, as message boxes that do not block the loop.
class QtAlerts final : public Alerts {
public:
    dispatch::Async<int> ask(AlertRequest request) override;
};

// The model a shell shows, made by the shell's creator before the shell: on the facade `core` and
// the control service `helper`, asking its questions through `alerts`, which outlives it. Without
// sign-in sheets sign-in is refused with the note of a build without it.
std::shared_ptr<AppModel> makeAppModel(const ShellPlatform& platform, Alerts& alerts,
                                       std::shared_ptr<OrbenvaileCore> core,
                                       std::shared_ptr<ControlServiceClient> helper,
                                       std::shared_ptr<SignInProviding> signInSheets = {});

class Shell final : public QObject {
public:
    // `model` is the one made for this shell by makeAppModel.
    Shell(ShellPlatform platform, std::shared_ptr<AppModel> model, ShellHooks hooks, ShellOptions options);
    ~Shell() override;

    // The start-up steps after the single-instance rule and the marker.
    void launch();
    // The link rule: each of our links to the model, in order; others skipped.
    void openLinks(const std::vector<std::string>& urls);
    // What a later copy's arguments do: its links, or the reopen rule when it gave none.
    void forwarded(const std::vector<std::string>& urls);
    void reopen();
    void showPopover();
    void togglePopover();
    void hidePopover();
    void showControlledState(const std::optional<std::string>& name);
    // The quit rule: at once while no call is on, else after leaving the call.
    void requestQuit();

    AppModel& model() const { return *model_; }
    WindowCoordinator& windows() const { return *windows_; }
    WindowRegistry& registry() { return registry_; }
    QtIncomingWindows& incomingWindows() { return incoming_; }
    QtIndicatorPanels& indicatorPanels() { return indicators_; }
    QtScreenWindows& screenWindows() { return screens_; }
    QSystemTrayIcon* tray() const { return tray_; }
    // Whether the icon is in a tray now; without one the popover is an ordinary main window.
    bool trayShown() const { return trayShown_; }
    QWidget* popover() const { return popover_; }
    // The main window's menu bar, shown while there is no tray.
    QMenuBar* menuBar() const { return menuBar_; }
    // The popover's screens.
    main_window::PopoverScreens* popoverView() const { return popoverView_; }
    bool popoverPinned() const { return pinned_; }
    QMenu* trayMenu() const { return menu_; }
    QWidget* settingsWindow() const { return settings_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The start-up steps, in launch's order.
    void makeWindowCoordinator();
    // The popover; without a tray, the main window.
    void makePopover();
    // The tray menu, and the main window's menu bar with the same commands.
    void makeMenus();
    void watchTray();
    // The model hears whether the application is active.
    void followActivation();
    void askMicrophoneOnce();
    void startUpdates();
    void noticeOldAgents();
    // Tells, once, that the settings file could not be read and was started afresh.
    void noticeSettingsReset();
    void showFirstWindow();
    bool hasArgument(const char* argument) const;
    void listen();
    void openSettings();
    bool trayAvailable() const;
    // Shows or hides the icon as the tray comes and goes.
    void updateTray();
    // The popover below the icon, or an ordinary window while there is no tray.
    void setWindowMode(bool asWindow);
    // Shows, raises and activates the popover where it stands; the directory is then in view.
    void bringPopoverForward();
    void finish();

    ShellPlatform platform_;
    ShellOptions options_;
    ShellHooks hooks_;
    std::shared_ptr<AppModel> model_;
    WindowRegistry ownRegistry_;
    WindowRegistry& registry_;
    QtIncomingWindows incoming_;
    QtScreenWindows screens_;
    QtPreviewWindow preview_;
    QtIndicatorPanels indicators_;
    QtBubblePanels bubbles_;
    std::shared_ptr<WindowCoordinator> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    std::optional<bool> trayKnown_;  // none until first asked
    bool trayShown_ = false;
    bool windowMode_ = false;
    bool windowPlaced_ = false;
    bool launched_ = false;
    QPointer<QWidget> popover_;
    main_window::PopoverScreens* popoverView_ = nullptr;
    QPointer<QWidget> settings_;
    QLocalServer* server_ = nullptr;
    bool pinned_ = false;
    bool popoverShown_ = false;
    bool quitting_ = false;
    QElapsedTimer autoHidden_;  // since focus loss closed the popover
    std::vector<Subscription> subscriptions_;
    std::vector<dispatch::Timer> timers_;
};

// SIGTERM and SIGINT run `onSignal` on the main thread (once each arrival).
void installQuitSignals(QObject* owner, std::function<void()> onSignal);

}  // namespace Orbenvaile::shell
