// The application's entry point: the single-instance rule, the relaunch marker, then the shell on
// Qt's loop until the quit rule ends it.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveWiring.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/RelaunchMarker.hpp"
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
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "dispatch/SerialExecutor.hpp"
#ifdef ORBENVAILE_E2E
#include "testing/live/E2eRole.hpp"
#endif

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

    // For the error-log sharing, once the application has it.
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
    dispatch::StderrLogSink log;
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
    LiveLog::shared().open(LiveCore::logName(std::nullopt));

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

    // Hosting and viewing on the engines, the media and the renderer. The sound system outlives
    // the wiring (made first, released last), so the wiring only borrows it.
    dispatch::SystemExecutors executors;
    live::LiveWiring wiring(
        *core, {.main = main, .clock = clock, .executors = executors,
                .audio = std::shared_ptr<OrbenvaileMedia::AudioEngine>(std::shared_ptr<void>(), pulse.get()),
                .screens = screenSource.get(), .registry = &shell.registry(), .build = appShortVersion(),
                .secretsRoot = OrbenvaileEngine::platform::SecretFileStore::standardRoot(std::getenv("XDG_DATA_HOME"),
                                                                                         std::getenv("HOME")),
                .helper = client});
    shell.screenWindows().content = [&wiring](const std::string& id) -> QWidget* {
        const auto it = wiring.renderer().canvases.find(id);
        return it == wiring.renderer().canvases.end() ? nullptr : it->second.data();
    };
#ifdef ORBENVAILE_E2E
    OrbenvaileLiveTesting::E2eRole e2e(shell, *core, wiring, main, clock);
#endif
    shell::installQuitSignals(&shell, [&shell] { shell.requestQuit(); });
    shell.launch();
    shell.openLinks(arguments);
    return QApplication::exec();
}
