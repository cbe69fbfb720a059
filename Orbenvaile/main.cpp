// The application's entry point: the single-instance rule, the relaunch marker, then the shell on
// Qt's loop until the quit rule ends it.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QSystemTrayIcon>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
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
#include "Orbenvaile/LiveCore/AccountSetup.hpp"
#include "Orbenvaile/LiveCore/AppleRevocation.hpp"
#include "Orbenvaile/LiveCore/CoreCallAccount.hpp"
#include "Orbenvaile/LiveCore/CoreHostAccount.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"
#include "Orbenvaile/LiveCore/LiveWiring.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/RelaunchMarker.hpp"
#include "Orbenvaile/control_view/CurtainView.hpp"
#include "Orbenvaile/feedback/FeedbackWindow.hpp"
#include "Orbenvaile/main_window/Licences.hpp"
#include "Orbenvaile/telemetry/SectionViews.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/platform/CanberraSounds.hpp"
#include "Orbenvaile/platform/DBusPower.hpp"
#include "Orbenvaile/platform/Devices.hpp"
#include "Orbenvaile/platform/IdleTime.hpp"
#include "Orbenvaile/platform/LoginItems.hpp"
#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "Orbenvaile/platform/X11PressSource.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"
#include "Orbenvaile/shell/Shell.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "Orbenvaile/updater/qt/LiveUpdates.hpp"
#include "Orbenvaile/telemetry/Sections.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"
#include "OrbenvaileEngine/platform/SchemeHandler.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/SecretStoreSwitch.hpp"
#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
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

// The application's secret files as the core's secret store.
class CoreSecretFiles final : public orbenvaile::client::engine::SecretStore {
public:
    explicit CoreSecretFiles(std::shared_ptr<OrbenvaileEngine::platform::SecretStore> files)
        : files_(std::move(files)) {}
    orbenvaile::Result<std::optional<orbenvaile::Bytes>, orbenvaile::model::PlatformError> load(
        std::string_view name) override {
        try {
            auto value = files_->load(name);
            setLoadProblem(std::nullopt);
            return value;
        } catch (...) {
            auto error = failure();
            setLoadProblem(std::get<orbenvaile::model::PlatformError::Failed>(error.value).reason);
            return orbenvaile::Err(std::move(error));
        }
    }
    // Why the last load failed (the core reads such a failure as nothing kept); none once one
    // answers again.
    std::optional<std::string> loadProblem() const {
        std::lock_guard lock(mutex_);
        return loadProblem_;
    }
    orbenvaile::Status<orbenvaile::model::PlatformError> save(std::string_view name, orbenvaile::ByteView value) override {
        try {
            files_->save(name, OrbenvaileEngine::platform::SecretBytes(value.begin(), value.end()));
            return orbenvaile::Ok{};
        } catch (...) {
            return orbenvaile::Err(failure());
        }
    }
    orbenvaile::Status<orbenvaile::model::PlatformError> remove(std::string_view name) override {
        try {
            files_->remove(name);
            return orbenvaile::Ok{};
        } catch (...) {
            return orbenvaile::Err(failure());
        }
    }

private:
    void setLoadProblem(std::optional<std::string> problem) {
        std::lock_guard lock(mutex_);
        loadProblem_ = std::move(problem);
    }
    static orbenvaile::model::PlatformError failure() {
        try {
            throw;
        } catch (const OrbenvaileEngine::PlatformError& e) {
            return {orbenvaile::model::PlatformError::Failed{
                std::get<OrbenvaileEngine::PlatformError::Failed>(e.value).reason}};
        } catch (const std::exception& e) {
            return {orbenvaile::model::PlatformError::Failed{e.what()}};
        } catch (...) {
            return {orbenvaile::model::PlatformError::Failed{"secret files: unknown failure"}};
        }
    }
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> files_;
    mutable std::mutex mutex_;
    std::optional<std::string> loadProblem_;
};

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share";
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

    // Without a display Qt would abort: say so in one line, before any marker or crash record.
    if (const auto problem = shell::displayProblem(shell::DisplaySession::current())) {
        std::fprintf(stderr, "orbenvaile: cannot open the display: %s\n", problem->c_str());
        return 1;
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
    defaults.setNotice([&log](const std::string& line) { log.write(dispatch::LogLevel::error, "UserDefaults", line); });

    platform::DBusPowerAssertions power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), log);
    platform::X11HotKeys hotKeys("", log);
    platform::CanberraSounds sounds(log);
    const auto autostartFolder = platform::XdgAutostart::standardFolder(std::getenv("XDG_CONFIG_HOME"),
                                                                        std::getenv("HOME"));
    platform::XdgAutostart openAtLogin(autostartFolder.value_or("/nonexistent"),
                                     platform::XdgAutostart::runningProgram());
    platform::SystemdUserUnit relaunchService(QDBusConnection::sessionBus(), "orbenvaile-relauncher.service");
    platform::DesktopPermissions permissions;
    OrbenvaileMedia::pulse::PulseOptions pulseOptions;
    pulseOptions.timeout = std::chrono::milliseconds(1000);
    auto pulse = tryMake<OrbenvaileMedia::pulse::PulseAudioEngine>(log, "No sound system", pulseOptions);
    platform::MediaAudioHardware audio(pulse.get());
    OrbenvaileMedia::v4l2::V4l2CameraSource cameraSource;
    platform::MediaCameraList cameras(cameraSource);
    // Wayland sessions capture through the ScreenCast portal (its restore token kept in the
    // settings file) and post input through the portal's session or the compositor; X11 sessions
    // through X. Chosen once, here.
    const auto session = wayland::chooseSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
    std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> portalSource;
    std::shared_ptr<OrbenvaileMedia::ScreenSource> screenSource;
    if (session.wayland) {
        OrbenvaileMedia::portal::PortalCaptureOptions capture;
        capture.portal.wantInput = true;
        capture.portal.loadToken = [&defaults] { return defaults.string(wayland::restoreTokenKey).value_or(""); };
        capture.portal.saveToken = [&defaults](const std::string& token) {
            (void)defaults.setString(wayland::restoreTokenKey, token);
        };
        screenSource = portalSource = std::make_shared<OrbenvaileMedia::portal::PortalScreenSource>(capture);
    } else {
        screenSource = tryMake<OrbenvaileMedia::x11::X11ScreenSource>(log, "No screens to list");
    }
    platform::MediaScreenList screens(screenSource.get());
    platform::X11PressSource presses;

    std::unique_ptr<x11::X11ControlPlatform> x11Control;
    std::unique_ptr<wayland::WaylandControlPlatform> waylandControl;
    if (session.wayland)
        waylandControl = std::make_unique<wayland::WaylandControlPlatform>(main, utility, clock, defaults, log,
                                                                           portalSource, appShortVersion());
    else
        x11Control = std::make_unique<x11::X11ControlPlatform>(main, utility, clock, defaults, log, appShortVersion());
    log.write(dispatch::LogLevel::info, "app",
              session.wayland ? "Wayland session (" + session.reason + "): screen through the portal, input through " +
                                    waylandControl->inputBackEnd()
                              : "X11 session (" + session.reason + "): screen and input through X");
    views::CurtainView curtainView;
    auto controlPlatform = session.wayland ? waylandControl->platform() : x11Control->platform();
    controlPlatform.curtainDrawing = &curtainView;
    auto client = std::make_shared<HelperClient>(controlPlatform);
    auto helper = std::make_shared<ControlServiceAdapter>(client, log);
    auto facade = std::make_shared<LiveCore>(std::string());

    // The account side: backend settings beside the program, the connection key and the account
    // engine over this user's secret files and local store.
#ifdef ORBENVAILE_E2E
    const LiveConfig config = OrbenvaileLiveTesting::E2eRole::backend();
#else
    const LiveConfig config = LiveConfig::load();
#endif
    const LiveOptions liveOptions;
    const auto names = live::instanceNames(liveOptions);
    // Lines of the log file also reach this process's system log, which error-log sharing reads.
    LiveLog::shared().setMirror(telemetry::SystemLog::shared().liveLogMirror("LiveLog"));
    LiveLog::shared().open(names.logName);
    const auto coreLog = [&log](const std::string& line) { log.write(dispatch::LogLevel::info, "core", line); };
    coreLog(live::startupLine(config, appShortVersion()));
    const auto secretRoot = OrbenvaileEngine::platform::SecretFileStore::standardRoot(std::getenv("XDG_DATA_HOME"),
                                                                                        std::getenv("HOME"));
    // Secrets in the desktop's keyring when one answers, else in the secret files; chosen once.
    // Telemetry opens its own stores by service through the same choice.
    const auto secretStores = std::make_shared<OrbenvaileEngine::platform::SecretStoreSwitch>(
        OrbenvaileEngine::platform::SecretStoreSwitch::Options{
            .fileRoot = secretRoot.value_or(dataHome() / "orbenvaile" / "secrets"),
            .log = [](const std::string& line) { LiveLog::shared().write(line); }});
    OrbenvaileEngine::platform::installStandardSecretStores(
        [chosen = std::weak_ptr(secretStores)](const std::string& service) {
            const auto stores = chosen.lock();  // none once main() is over: no store then
            return stores ? stores->store(service) : nullptr;
        });
    auto secrets = std::make_shared<CoreSecretFiles>(secretStores->store(names.secretService));
    dispatch::SerialExecutor accountWorker(dispatch::QueueName::fromLabel("orbenvaile.account"));
    auto setup = live::makeAccountSetup(config, secrets, (dataHome() / names.storeFolder).string(), main, accountWorker,
                                        coreLog);
    live::CurlAppleRevoker revoker(main, accountWorker);
    live::LiveAccount::Deps accountDeps{main, clock};
    accountDeps.account = setup.service.get();
    accountDeps.revoker = &revoker;
    accountDeps.config = config;
    accountDeps.identityKey = setup.identityKey;
    accountDeps.thisMacID = setup.thisMacID;
    accountDeps.startupProblem = setup.startupProblem;
    accountDeps.build = appShortVersion();
    accountDeps.log = coreLog;
    accountDeps.readDefault = [&defaults](const std::string& key) { return defaults.string(key); };
    accountDeps.writeDefault = [&defaults](const std::string& key, const std::string& value) {
        (void)defaults.setString(key, value);
    };
    accountDeps.computerName = [] { return live::computerName(); };
    accountDeps.localAddress = [] { return live::localIPv4Address(); };
#ifdef ORBENVAILE_E2E
    OrbenvaileLiveTesting::E2eRole::prepareAccount(accountDeps);
#endif
    platform::IdleTime idleTime;
    accountDeps.idleSeconds = [&idleTime] { return idleTime.seconds(); };
    accountDeps.secretStoreProblem = [secrets] { return secrets->loadProblem(); };
    // The account side's hooks reach the facade's own host, viewing and call sides.
    facade->startAccount(std::move(accountDeps));
    const std::shared_ptr<OrbenvaileCore> core = facade;
    // The account engine as hosting's account checks and viewing's credentials use it.
    // Checks wait on their own queue, not behind the account side's directory reads.
    dispatch::SerialExecutor hostAccountWorker(dispatch::QueueName::fromLabel("orbenvaile.host-account"));
    std::unique_ptr<live::CoreHostAccount> hostAccount;
    if (setup.service)
        hostAccount = std::make_unique<live::CoreHostAccount>(setup.service->engine(), main, hostAccountWorker);
    // The account engine as the call side uses it: history and ring pushes, on their own queue.
    dispatch::SerialExecutor callAccountWorker(dispatch::QueueName::fromLabel("orbenvaile.call-account"));
    std::unique_ptr<live::CoreCallAccount> callAccount;
    if (setup.service)
        callAccount = std::make_unique<live::CoreCallAccount>(setup.service->engine(), main, callAccountWorker);
    calls::CallConfig callConfig;
    callConfig.relayHost = config.relayHost;
    callConfig.relayPort = config.relayPort;
    callConfig.hasRelayKey = config.relayPublicKey.has_value();
    callConfig.pushURL = config.pushURL;
    callConfig.build = appShortVersion();

    // Web sign-in: the browser through xdg-open, the callback back through a later copy, which
    // this user's scheme handler starts.
    OrbenvaileEngine::platform::XdgOpener opener(main);
    OrbenvaileEngine::platform::BrowserWebAuthenticator web(opener, log);
    std::vector<std::string> schemes{"orbenvaile-signin"};
    if (!config.googleClientID.empty()) schemes.push_back(live::googleCallbackScheme(config.googleClientID));
    std::error_code programError;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", programError);
    if (const auto places = OrbenvaileEngine::platform::SchemeHandlerPlaces::fromEnvironment(); places && !programError) {
        if (auto problem = OrbenvaileEngine::platform::registerSchemeHandler(
                *places, liveOptions.hyphenated("orbenvaile-signin") + ".desktop", program, schemes))
            log.write(dispatch::LogLevel::error, "app", "Sign-in handler: " + *problem);
    }
    auto sheets = std::make_shared<LiveSignInSheets>(
        web,
        [facade] {
            const auto start = facade->account()->googleSignInStart();
            return LiveSignInSheets::GoogleStart{start.url, start.callbackScheme};
        },
        config.hasGoogleSignIn());

    shell::ShellOptions options;
    options.arguments = arguments;
    if (lock) options.instanceFolder = folder;
    options.signInSheets = sheets;
    options.webCallback = [&web](const std::string& url) { return web.deliver(url); };
    options.computerName = [] { return std::optional<std::string>(live::computerName()); };
    options.openAddress = [&opener, &log](const std::string& address) {
        opener.open(address, [&log, address](bool opened) {
            if (!opened) log.write(dispatch::LogLevel::info, "app", "The desktop could not open " + address);
        });
    };
    // Updates from the feed and key this build names; without them they stay off.
    updater::qt::LiveUpdates updates({main, clock, log, defaults, program, arguments, options.openAddress});
    shell::Shell shell(shell::ShellPlatform{power, hotKeys, sounds,
                                            SettingsSystem{openAtLogin, relaunchService, permissions, audio, cameras,
                                                           screens},
                                            presses, defaults, log, clock, main},
                       core, helper, options);
    shell.stopControlService = [helper] { helper->stop(); };
    shell.appUpdater = &updates.updater();
    updates.quit = [&shell] { shell.requestQuit(); };

    // Hosting and viewing on the engines, the media and the renderer, with the key the account
    // side reads from the same secret store.
    // The sound system outlives the wiring (made first, released last), so the wiring only
    // borrows it.
    dispatch::SystemExecutors executors;
    live::LiveWiring wiring(
        *facade, {.main = main, .clock = clock, .executors = executors,
                  .audio = std::shared_ptr<OrbenvaileMedia::AudioEngine>(std::shared_ptr<void>(), pulse.get()),
                  .screens = screenSource.get(), .registry = &shell.registry(), .build = appShortVersion(),
                  .secretsRoot = secretRoot.value_or(dataHome() / "orbenvaile" / "secrets"),
                  .secretService = names.secretService, .secrets = secretStores->store(names.secretService),
                  .helper = client, .account = facade->account(),
                  .hostAccount = hostAccount.get(), .defaults = &defaults, .callAccount = callAccount.get(),
                  .callConfig = callConfig, .cameras = &cameraSource});
    // A session's window: the viewing view around the session's canvas.
    shell.screenWindows().makeContent = [&shell, &wiring](const std::string& id) -> QWidget* {
        return new screen_share::ScreenShareView(shell.model().shared_from_this(), id, [&wiring, id]() -> QWidget* {
            const auto it = wiring.renderer().canvases.find(id);
            return it == wiring.renderer().canvases.end() ? nullptr : it->second.data();
        });
    };
#ifdef ORBENVAILE_E2E
    OrbenvaileLiveTesting::E2eRole e2e(shell, *facade, wiring, main, clock);
#endif

    // Telemetry: the service root and app key come from the backend settings once they are read;
    // without them it logs "WelkorLite not configured: ..." and runs without sharing.
    telemetry::TelemetryStartUpOptions telemetryOptions;
    telemetryOptions.previousRunUnclean = running.previousRunUnclean();
    telemetryOptions.backend.serviceRoot = config.telemetryServiceRoot;
    telemetryOptions.backend.appKey = config.telemetryAppKey;
    telemetryOptions.computerName = [] { return std::optional<std::string>(live::computerName()); };
    const std::shared_ptr<dispatch::Executor> sharedMain(&main, [](dispatch::Executor*) {});
    telemetry::TelemetryStartUp telemetryStartUp(sharedMain, telemetryOptions);
    telemetryStartUp.bindModel(shell.model().shared_from_this());
    shell.configureTelemetry = [&telemetryStartUp] { telemetryStartUp.configure(); };
    shell.startSharing = [&telemetryStartUp] { telemetryStartUp.startSharing(); };
    shell.becameActive = [&telemetryStartUp] { telemetryStartUp.becameActive(); };
    shell.appNotification = [](KTWelkorLite::WelkorAppNotification notice) {
        KTWelkorLite::KTWelkorLite::shared().applicationNotification(notice);
    };
    shell.sendFeedback = [] { telemetry::FeedbackComposer::shared().setShown(true); };
    // The feedback sheet over the settings window while the feedback flag is raised; a new composer
    // each time.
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
        auto* window = new feedback::FeedbackWindow(model, clipboard, accountName, std::move(onDismiss));
        window->whyCannotSend = [] { return feedback::feedbackUnavailable(KTWelkorLite::KTWelkorLite::shared()); };
        return window;
    });
    // The settings window's slots: the telemetry sections, "Grant Access…", the licence list and
    // the feedback sheet.
    dispatch::SerialExecutor usageWork(dispatch::QueueName{"orbenvaile.usage-data", "usage-data"});
    main_window::LicenceText licences(main_window::licencesPath(program));
    shell.settingsSlots = [&telemetryStartUp, &main, &usageWork, &licences, client, &feedbackPresenter] {
        settings::SettingsSlots placed;
        placed.sections = {new telemetry::UsageDataSectionView(telemetry::UsageDataSection::make(
                               telemetry::usageDataOver(KTWelkorLite::KTWelkorLite::shared()), main, usageWork)),
                           new telemetry::CrashReportsSectionView(CrashReportsSection::make(telemetryStartUp.crashReports())),
                           new telemetry::ErrorLogsSectionView(telemetryStartUp.errorLogs()),
                           new telemetry::FeedbackSectionView()};
        placed.grantAccessibility = [client] { client->openAccessibilitySettings(); };
        placed.licences = [&licences] { return licences.text(); };
        placed.shown = [&feedbackPresenter](QWidget& window) { feedbackPresenter.setHost(&window); };
        return placed;
    };
    shell::installQuitSignals(&shell, [&shell] { shell.requestQuit(); });
    shell.launch();
    shell.openLinks(arguments);
    const int code = QApplication::exec();
    updates.installOnQuit();
    return code;
}
