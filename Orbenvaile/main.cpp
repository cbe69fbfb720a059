// The application's entry point: the single-instance rule, the relaunch marker, then the shell on
// Qt's loop until the quit rule ends it.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorCrashes/platform/CrashRecords.hpp"
#include "KTWelkorLite/Composer.hpp"
#include "KTWelkorLite/Facade.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/RelaunchMarker.hpp"
#include "Orbenvaile/feedback/FeedbackWindow.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/platform/CanberraSounds.hpp"
#include "Orbenvaile/platform/DBusPower.hpp"
#include "Orbenvaile/platform/Devices.hpp"
#include "Orbenvaile/platform/LoginItems.hpp"
#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "Orbenvaile/shell/Shell.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "Orbenvaile/telemetry/Sections.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace {

constexpr const char* kBundleId = ORBENVAILE_BUNDLE_ID;

// Holds this process's id in the relaunch marker from launch until a clean return from main, so
// that a crash or a kill leaves the marker behind for the relauncher and the next launch.
class RunningMarker {
public:
    RunningMarker() : marker_(Orbenvaile::RelaunchMarker::standard()), pid_(::getpid()) {
        previousRunUnclean_ = marker_.read(kBundleId).has_value();
        marker_.write(kBundleId, pid_);
    }
    ~RunningMarker() { marker_.remove(kBundleId, pid_); }
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;

    // For the error-log sharing.
    bool previousRunUnclean() const { return previousRunUnclean_; }

private:
    Orbenvaile::RelaunchMarker marker_;
    std::int32_t pid_;
    bool previousRunUnclean_ = false;
};

template <class T, class... A>
std::unique_ptr<T> tryMake(dispatch::LogSink& log, const char* what, A&&... args) {
    try {
        return std::make_unique<T>(std::forward<A>(args)...);
    } catch (const std::exception& e) {
        log.write(dispatch::LogLevel::info, "app", std::string(what) + ": " + e.what());
        return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Orbenvaile;
    // Every line goes to the process's system log, which also writes it to standard error.
    telemetry::SystemLogSink log(telemetry::SystemLog::shared());
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    // One copy per user: a later one hands its arguments to the first and ends.
    std::string why;
    const auto folder = shell::instanceFolder(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), why);
    std::optional<shell::InstanceLock> lock;
    if (!folder) {
        log.write(dispatch::LogLevel::error, "app", "Running without the single-instance rule: " + why);
    } else {
        lock = shell::InstanceLock::acquire(*folder, why);
        if (!lock && why.empty()) {
            log.write(dispatch::LogLevel::info, "app", "Orbenvaile is already running: quitting this copy");
            if (!shell::forwardToRunning(*folder, arguments, std::chrono::seconds(5), why)) {
                log.write(dispatch::LogLevel::error, "app", "The running copy could not be told: " + why);
                return 1;
            }
            return 0;
        }
        if (!lock) log.write(dispatch::LogLevel::error, "app", "Running without the single-instance rule: " + why);
    }

    const RunningMarker running;

    // Crash records for crash-report sharing: a fatal signal leaves this run's record behind, which
    // the next run reads back (and shares only with consent).
    if (const auto crashFolder = KTWelkorCrashes::platform::standardCrashFolder(std::getenv("XDG_STATE_HOME"),
                                                                                 std::getenv("HOME"))) {
        const auto [version, build] = KTWelkorCrashes::welkorBundleVersionLabels();
        if (!KTWelkorCrashes::platform::installCrashHandlers(*crashFolder, version, build))
            log.write(dispatch::LogLevel::error, "app", "No crash records this run: the record could not be made");
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Orbenvaile");
    QApplication::setDesktopFileName("orbenvaile");

    dispatch::QtMainExecutor main;
    dispatch::SerialExecutor utility({"utility", "orbenvaile"});
    dispatch::Clock& clock = dispatch::systemClock();
    auto& defaults = OrbenvaileEngine::platform::UserDefaults::standard();

    platform::DBusPowerAssertions power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), log);
    platform::X11HotKeys hotKeys("", log);
    platform::CanberraSounds sounds(log);
    const auto autostartFolder = platform::XdgAutostart::standardFolder(std::getenv("XDG_CONFIG_HOME"),
                                                                        std::getenv("HOME"));
    platform::XdgAutostart openAtLogin(autostartFolder.value_or("/nonexistent"), "orbenvaile");
    platform::SystemdUserUnit relaunchService(QDBusConnection::sessionBus(), "orbenvaile-relauncher.service");
    platform::DesktopPermissions permissions;
    OrbenvaileMedia::pulse::PulseOptions pulseOptions;
    pulseOptions.timeout = std::chrono::milliseconds(1000);
    auto pulse = tryMake<OrbenvaileMedia::pulse::PulseAudioEngine>(log, "No sound system", pulseOptions);
    platform::MediaAudioHardware audio(pulse.get());
    OrbenvaileMedia::v4l2::V4l2CameraSource cameraSource;
    platform::MediaCameraList cameras(cameraSource);
    auto screenSource = tryMake<OrbenvaileMedia::x11::X11ScreenSource>(log, "No screens to list");
    platform::MediaScreenList screens(screenSource.get());
    platform::X11PressSource presses;

    x11::X11ControlPlatform control(main, utility, clock, defaults, log, appShortVersion());
    auto client = std::make_shared<HelperClient>(control.platform());
    auto helper = std::make_shared<ControlServiceAdapter>(client, log);
    auto core = std::make_shared<LiveCore>(std::string());

    shell::ShellOptions options;
    options.arguments = arguments;
    if (lock) options.instanceFolder = folder;
    shell::Shell shell(shell::ShellPlatform{power, hotKeys, sounds,
                                            SettingsSystem{openAtLogin, relaunchService, permissions, audio, cameras,
                                                           screens},
                                            presses, defaults, log, clock, main},
                       core, helper, options);
    shell.stopControlService = [helper] { helper->stop(); };

    // Telemetry: the service root and app key come from the backend settings once they are read;
    // without them it logs "WelkorLite not configured: ..." and runs without sharing.
    telemetry::TelemetryStartUpOptions telemetryOptions;
    telemetryOptions.previousRunUnclean = running.previousRunUnclean();
    telemetryOptions.computerName = []() -> std::optional<std::string> {
        const auto name = QSysInfo::machineHostName().toStdString();
        return name.empty() ? std::nullopt : std::optional<std::string>(name);
    };
    const std::shared_ptr<dispatch::Executor> sharedMain(&main, [](dispatch::Executor*) {});
    telemetry::TelemetryStartUp telemetryStartUp(sharedMain, telemetryOptions);
    telemetryStartUp.bindModel(shell.model().shared_from_this());
    shell.configureTelemetry = [&telemetryStartUp] { telemetryStartUp.configure(); };
    shell.startSharing = [&telemetryStartUp] { telemetryStartUp.startSharing(); };
    shell.becameActive = [&telemetryStartUp] { telemetryStartUp.becameActive(); };
    shell.sendFeedback = [] { telemetry::FeedbackComposer::shared().setShown(true); };
    // The feedback window, open while the feedback flag is raised; a new composer each time.
    const auto composerWork =
        std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"welkorlite.composer", "welkor-compose"});
    feedback::FeedbackPresenter feedbackPresenter([&](std::function<void()> onDismiss) -> feedback::FeedbackWindow* {
        KTWelkorLite::WelkorFeedbackComposerModel::Environment env;
        env.main = sharedMain;
        env.background = composerWork;
        auto clipboard = std::make_shared<feedback::QtFeedbackClipboard>();
        env.clipboard = clipboard;
        env.previewRoot = KTWelkorLite::WelkorFeedbackPreviewFile::defaultRoot(std::getenv("XDG_RUNTIME_DIR"));
        env.previewUUID = KTWelkorLite::randomUUIDv4;
        const auto& account = shell.model().session.snapshot.get().account;
        auto model = KTWelkorLite::WelkorFeedbackComposerModel::make(
            KTWelkorLite::KTWelkorLite::shared().shared_from_this(), env, "", {}, false, false, std::nullopt);
        std::optional<std::string> accountName;
        if (account) accountName = account->name;
        return new feedback::FeedbackWindow(model, clipboard, accountName, std::move(onDismiss));
    });
    shell::installQuitSignals(&shell, [&shell] { shell.requestQuit(); });
    shell.launch();
    shell.openLinks(arguments);
    return QApplication::exec();
}
