// The application's entry point: the single-instance rule, the relaunch marker, then the shell on
// Qt's loop until the quit rule ends it.
#include <openssl/crypto.h>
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
#include "Orbenvaile/LiveCore/AppContext.hpp"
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
#include "OrbenvaileEngine/platform/UserFolders.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Log.hpp"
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

// $XDG_DATA_HOME when absolute, else ~/.local/share (the home from the password database when
// $HOME is unset). Never a shared temporary folder, where another user could make it first.
std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return xdg;
    const auto home = OrbenvaileEngine::platform::homeFolder(std::getenv("HOME"));
    return home ? *home / ".local" / "share" : std::filesystem::path();
}


using namespace Orbenvaile;
using dispatch::LogLevel;

// One copy per user: a later one hands its arguments to the first and ends with `exitCode`.
struct InstanceRule {
    std::optional<std::filesystem::path> folder;
    std::optional<shell::InstanceLock> lock;
    std::optional<int> exitCode;
};

InstanceRule claimInstance(dispatch::LogSink& log, const std::vector<std::string>& arguments) {
    InstanceRule rule;
    std::string why;
    rule.folder = shell::instanceFolder(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), why);
    if (!rule.folder) {
        log.write(LogLevel::error, "app", "Running without the single-instance rule: " + why);
        return rule;
    }
    rule.lock = shell::InstanceLock::acquire(*rule.folder, why);
    if (!rule.lock && why.empty()) {
        log.write(LogLevel::info, "app", "Orbenvaile is already running: quitting this copy");
        rule.exitCode = 0;
        if (!shell::forwardToRunning(*rule.folder, arguments, std::chrono::seconds(5), why)) {
            log.write(LogLevel::error, "app", "The running copy could not be told: " + why);
            rule.exitCode = 1;
        }
        return rule;
    }
    if (!rule.lock) log.write(LogLevel::error, "app", "Running without the single-instance rule: " + why);
    return rule;
}

// Crash records for crash-report sharing: a fatal signal leaves this run's record behind, which
// the next run reads back (and shares only with consent).
void installCrashRecords(dispatch::LogSink& log) {
    const auto folder =
        KTWelkorCrashes::platform::standardCrashFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (!folder) return;
    const auto [version, build] = KTWelkorCrashes::welkorBundleVersionLabels();
    if (!KTWelkorCrashes::platform::installCrashHandlers(*folder, version, build))
        log.write(LogLevel::error, "app", "No crash records this run: the record could not be made");
}

// The desktop's services, sound, cameras and screens, and the control platform of this session.
class SystemParts {
public:
    SystemParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log)
        : power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), log),
          hotKeys("", log),
          sounds(log),
          openAtLogin(platform::XdgAutostart::standardFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                          .value_or("/nonexistent"),
                      platform::XdgAutostart::runningProgram()),
          relaunchService(QDBusConnection::sessionBus(), "orbenvaile-relauncher.service"),
          pulse(tryMake<OrbenvaileMedia::pulse::PulseAudioEngine>(log, "No sound system", pulseOptions())),
          audio(pulse.get()),
          cameras(cameraSource),
          session(wayland::chooseSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))),
          screenSource(makeScreenSource(defaults, log)),
          screens(screenSource.get()),
          permissions(session.wayland, [this] { return controlWay(); }) {
        startControl(context, defaults, log);
    }

    SettingsSystem settings() { return {openAtLogin, relaunchService, permissions, audio, cameras, screens}; }
    // The sound system as the live parts borrow it: it is made first and released last.
    std::shared_ptr<OrbenvaileMedia::AudioEngine> sound() const {
        return std::shared_ptr<OrbenvaileMedia::AudioEngine>(std::shared_ptr<void>(), pulse.get());
    }
    std::shared_ptr<HelperClient> helperClient() {
        auto control = session.wayland ? waylandControl->platform() : x11Control->platform();
        control.curtainDrawing = &curtainView;
        return std::make_shared<HelperClient>(control);
    }

    platform::DBusPowerAssertions power;
    platform::X11HotKeys hotKeys;
    platform::CanberraSounds sounds;
    platform::XdgAutostart openAtLogin;
    platform::SystemdUserUnit relaunchService;
    std::unique_ptr<OrbenvaileMedia::pulse::PulseAudioEngine> pulse;
    platform::MediaAudioHardware audio;
    OrbenvaileMedia::v4l2::V4l2CameraSource cameraSource;
    platform::MediaCameraList cameras;
    // Wayland sessions capture through the ScreenCast portal (its restore token kept in the
    // settings file) and post input through the portal's session or the compositor; X11 sessions
    // through X. Chosen once, here.
    const wayland::SessionChoice session;
    std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> portalSource;
    std::shared_ptr<OrbenvaileMedia::ScreenSource> screenSource;
    platform::MediaScreenList screens;
    platform::X11PressSource presses;
    std::unique_ptr<x11::X11ControlPlatform> x11Control;
    std::unique_ptr<wayland::WaylandControlPlatform> waylandControl;
    // After the session: the rows say how it decides access.
    platform::DesktopPermissions permissions;
    views::CurtainView curtainView;

private:
    // How this session's input is posted, as the control platform chose it.
    DesktopAccess::Control controlWay() const {
        if (!session.wayland) return DesktopAccess::Control::xtest;
        const std::string way = waylandControl ? waylandControl->inputBackEnd() : "none";
        if (way == "portal") return DesktopAccess::Control::portal;
        if (way == "wlroots") return DesktopAccess::Control::compositor;
        return DesktopAccess::Control::none;
    }
    static OrbenvaileMedia::pulse::PulseOptions pulseOptions() {
        OrbenvaileMedia::pulse::PulseOptions options;
        options.timeout = std::chrono::milliseconds(1000);
        return options;
    }
    std::shared_ptr<OrbenvaileMedia::ScreenSource> makeScreenSource(OrbenvaileEngine::platform::UserDefaults& defaults,
                                                                   dispatch::LogSink& log) {
        if (!session.wayland) return tryMake<OrbenvaileMedia::x11::X11ScreenSource>(log, "No screens to list");
        OrbenvaileMedia::portal::PortalCaptureOptions capture;
        capture.portal.wantInput = true;
        capture.portal.loadToken = [&defaults] { return defaults.string(wayland::restoreTokenKey).value_or(""); };
        capture.portal.saveToken = [&defaults](const std::string& token) {
            (void)defaults.setString(wayland::restoreTokenKey, token);
        };
        portalSource = std::make_shared<OrbenvaileMedia::portal::PortalScreenSource>(capture);
        return portalSource;
    }
    void startControl(AppContext& c, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log) {
        if (session.wayland)
            waylandControl = std::make_unique<wayland::WaylandControlPlatform>(c.main, c.utility, c.clock, defaults,
                                                                               log, portalSource, appShortVersion());
        else
            x11Control = std::make_unique<x11::X11ControlPlatform>(c.main, c.utility, c.clock, defaults, log,
                                                                   appShortVersion());
        log.write(LogLevel::info, "app",
                  session.wayland ? "Wayland session (" + session.reason + "): screen through the portal, input through " +
                                        waylandControl->inputBackEnd()
                                  : "X11 session (" + session.reason + "): screen and input through X");
    }
};

// The account side's parts: backend settings beside the program, the log file, the secret store
// chosen once, and the account engine over this user's secret files and local store.
class AccountParts {
public:
    AccountParts(AppContext& context, dispatch::LogSink& log)
        : config(backendSettings()),
          names(live::instanceNames(liveOptions)),
          secretRoot(dataHome().empty() ? std::filesystem::path() : dataHome() / "orbenvaile" / "secrets"),
          coreLog(startLog(log, names, config)),
          secretStores(openSecretStores(secretRoot)),
          secrets(std::make_shared<CoreSecretFiles>(secretStores->store(names.secretService))),
          setup(live::makeAccountSetup(config, secrets, (dataHome() / names.storeFolder).string(), context.main,
                                       context.account, coreLog)),
          revoker(context.main, context.account) {
        if (!setup.service) return;
        // Hosting's account checks and the call side's history each wait on their own queue.
        hostAccount = std::make_unique<live::CoreHostAccount>(setup.service->engine(), context.main, context.hostAccount);
        callAccount = std::make_unique<live::CoreCallAccount>(setup.service->engine(), context.main, context.callAccount);
    }

    live::LiveAccount::Deps accountDeps(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults);

    const LiveOptions liveOptions;
    const LiveConfig config;
    const live::InstanceNames names;
    const std::filesystem::path secretRoot;
    const std::function<void(const std::string&)> coreLog;
    std::shared_ptr<OrbenvaileEngine::platform::SecretStoreSwitch> secretStores;
    std::shared_ptr<CoreSecretFiles> secrets;
    live::AccountSetup setup;
    live::CurlAppleRevoker revoker;
    platform::IdleTime idleTime;
    std::unique_ptr<live::CoreHostAccount> hostAccount;
    std::unique_ptr<live::CoreCallAccount> callAccount;

private:
    // Lines of the log file also reach this process's system log, which error-log sharing reads.
    static std::function<void(const std::string&)> startLog(dispatch::LogSink& log, const live::InstanceNames& names,
                                                            const LiveConfig& config) {
        LiveLog::shared().setMirror(telemetry::SystemLog::shared().liveLogMirror("LiveLog"));
        LiveLog::shared().open(names.logName);
        auto coreLog = [&log](const std::string& line) { log.write(LogLevel::info, "core", line); };
        coreLog(live::startupLine(config, appShortVersion()));
        return coreLog;
    }
    static LiveConfig backendSettings() {
#ifdef ORBENVAILE_E2E
        return OrbenvaileLiveTesting::E2eRole::backend();
#else
        return LiveConfig::load();
#endif
    }
    // Secrets in the desktop's keyring when one answers, else in the secret files; chosen once.
    // Telemetry opens its own stores by service through the same choice.
    static std::shared_ptr<OrbenvaileEngine::platform::SecretStoreSwitch> openSecretStores(
        const std::filesystem::path& root) {
        auto stores = std::make_shared<OrbenvaileEngine::platform::SecretStoreSwitch>(
            OrbenvaileEngine::platform::SecretStoreSwitch::Options{
                .fileRoot = root, .log = [](const std::string& line) { LiveLog::shared().write(line); }});
        OrbenvaileEngine::platform::installStandardSecretStores(
            [chosen = std::weak_ptr(stores)](const std::string& service) {
                const auto held = chosen.lock();  // none once main() is over: no store then
                return held ? held->store(service) : nullptr;
            });
        return stores;
    }
};

live::LiveAccount::Deps AccountParts::accountDeps(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults) {
    live::LiveAccount::Deps deps{context.main, context.clock};
    deps.account = setup.service.get();
    deps.revoker = &revoker;
    deps.config = config;
    deps.identityKey = setup.identityKey;
    deps.thisMacID = setup.thisMacID;
    deps.startupProblem = setup.startupProblem;
    deps.build = appShortVersion();
    deps.log = coreLog;
    deps.readDefault = [&defaults](const std::string& key) { return defaults.string(key); };
    deps.writeDefault = [&defaults](const std::string& key, const std::string& value) {
        (void)defaults.setString(key, value);
    };
    deps.computerName = [] { return live::computerName(); };
    deps.localAddress = [] { return live::localIPv4Address(); };
#ifdef ORBENVAILE_E2E
    OrbenvaileLiveTesting::E2eRole::prepareAccount(deps);
#endif
    deps.idleSeconds = [this] { return idleTime.seconds(); };
    deps.secretStoreProblem = [files = secrets] { return files->loadProblem(); };
    return deps;
}

// Web sign-in: the browser through xdg-open, the callback back through a later copy, which this
// user's scheme handler starts.
class WebSignIn {
public:
    WebSignIn(AppContext& context, dispatch::LogSink& log, const AccountParts& account,
              const std::filesystem::path& program, bool knowsProgram)
        : opener(context.main), web(opener, log), log_(log) {
        std::vector<std::string> schemes{"orbenvaile-signin"};
        if (!account.config.googleClientID.empty())
            schemes.push_back(live::googleCallbackScheme(account.config.googleClientID));
        const auto places = OrbenvaileEngine::platform::SchemeHandlerPlaces::fromEnvironment();
        if (!places || !knowsProgram) return;
        if (auto problem = OrbenvaileEngine::platform::registerSchemeHandler(
                *places, account.liveOptions.hyphenated("orbenvaile-signin") + ".desktop", program, schemes))
            log.write(LogLevel::error, "app", "Sign-in handler: " + *problem);
    }

    // Hands an address to the desktop, saying so in the log when it could not.
    void openAddress(const std::string& address) {
        opener.open(address, [&log = log_, address](bool opened) {
            if (!opened) log.write(LogLevel::info, "app", "The desktop could not open " + address);
        });
    }

    OrbenvaileEngine::platform::XdgOpener opener;
    OrbenvaileEngine::platform::BrowserWebAuthenticator web;

private:
    dispatch::LogSink& log_;
};

// Telemetry: the service root and app key come from the backend settings once they are read;
// without them it logs "WelkorLite not configured: ..." and runs without sharing. Also the
// settings window's telemetry sections and the feedback sheet.
class TelemetryParts {
public:
    TelemetryParts(AppContext& context, const LiveConfig& config, bool previousRunUnclean,
                   const std::filesystem::path& program)
        : startUp(context.sharedMain(), options(config, previousRunUnclean)),
          licences(main_window::licencesPath(program)),
          feedback([this](std::function<void()> onDismiss) { return feedbackWindow(std::move(onDismiss)); }),
          context_(context) {}

    // Gives the shell telemetry's steps and the settings window's slots.
    void attach(shell::Shell& shell, std::shared_ptr<HelperClient> client);

    telemetry::TelemetryStartUp startUp;
    main_window::LicenceText licences;
    feedback::FeedbackPresenter feedback;

private:
    static telemetry::TelemetryStartUpOptions options(const LiveConfig& config, bool previousRunUnclean) {
        telemetry::TelemetryStartUpOptions out;
        out.previousRunUnclean = previousRunUnclean;
        out.backend.serviceRoot = config.telemetryServiceRoot;
        out.backend.appKey = config.telemetryAppKey;
        out.computerName = [] { return std::optional<std::string>(live::computerName()); };
        return out;
    }
    // The feedback sheet over the settings window while the feedback flag is raised; a new
    // composer each time.
    feedback::FeedbackWindow* feedbackWindow(std::function<void()> onDismiss);
    settings::SettingsSlots settingsSlots(const std::shared_ptr<HelperClient>& client);

    AppContext& context_;
    shell::Shell* shell_ = nullptr;
};

void TelemetryParts::attach(shell::Shell& shell, std::shared_ptr<HelperClient> client) {
    shell_ = &shell;
    startUp.bindModel(shell.model().shared_from_this());
    shell.configureTelemetry = [this] { startUp.configure(); };
    shell.startSharing = [this] { startUp.startSharing(); };
    shell.becameActive = [this] { startUp.becameActive(); };
    shell.appNotification = [](KTWelkorLite::WelkorAppNotification notice) {
        KTWelkorLite::KTWelkorLite::shared().applicationNotification(notice);
    };
    shell.sendFeedback = [] { telemetry::FeedbackComposer::shared().setShown(true); };
    shell.settingsSlots = [this, client] { return settingsSlots(client); };
}

feedback::FeedbackWindow* TelemetryParts::feedbackWindow(std::function<void()> onDismiss) {
    KTWelkorLite::WelkorFeedbackComposerModel::Environment env;
    env.main = context_.sharedMain();
    env.background = context_.composer;
    auto clipboard = std::make_shared<feedback::QtFeedbackClipboard>();
    env.clipboard = clipboard;
    env.previewRoot = KTWelkorLite::WelkorFeedbackPreviewFile::defaultRoot(std::getenv("XDG_RUNTIME_DIR"));
    env.previewUUID = KTWelkorLite::randomUUIDv4;
    auto model = KTWelkorLite::WelkorFeedbackComposerModel::make(KTWelkorLite::KTWelkorLite::shared().shared_from_this(),
                                                                 env, "", {}, false, false, std::nullopt);
    std::optional<std::string> accountName;
    if (const auto& account = shell_->model().session.snapshot.get().account) accountName = account->name;
    auto* window = new feedback::FeedbackWindow(model, clipboard, accountName, std::move(onDismiss));
    window->whyCannotSend = [] { return feedback::feedbackUnavailable(KTWelkorLite::KTWelkorLite::shared()); };
    return window;
}

// The settings window's slots: the telemetry sections, "Grant Access…", the licence list and the
// feedback sheet.
settings::SettingsSlots TelemetryParts::settingsSlots(const std::shared_ptr<HelperClient>& client) {
    settings::SettingsSlots placed;
    placed.sections = {new telemetry::UsageDataSectionView(telemetry::UsageDataSection::make(
                           telemetry::usageDataOver(KTWelkorLite::KTWelkorLite::shared()), context_.main,
                           context_.usageData)),
                       new telemetry::CrashReportsSectionView(CrashReportsSection::make(startUp.crashReports())),
                       new telemetry::ErrorLogsSectionView(startUp.errorLogs()), new telemetry::FeedbackSectionView()};
    placed.grantAccessibility = [client] { client->openAccessibilitySettings(); };
    placed.licences = [this] { return licences.text(); };
    placed.shown = [this](QWidget& window) { feedback.setHost(&window); };
    return placed;
}

live::LiveWiring::Platform livePlatform(AppContext& context, SystemParts& system, AccountParts& account,
                                       shell::WindowRegistry& windows,
                                       OrbenvaileEngine::platform::UserDefaults& defaults,
                                       const std::shared_ptr<HelperClient>& client) {
    return {.context = context,
            .audio = system.sound(),
            .screens = system.screenSource.get(),
            .registry = windows,
            .build = appShortVersion(),
            .backend = account.config,
            .secretsRoot = account.secretRoot,
            .secretService = account.names.secretService,
            .secrets = account.secretStores->store(account.names.secretService),
            .helper = client,
            .account = account.accountDeps(context, defaults),
            .hostAccount = account.hostAccount.get(),
            .defaults = defaults,
            .callAccount = account.callAccount.get(),
            .cameras = &system.cameraSource,
            .playSound = [&sounds = system.sounds](const std::string& name) { sounds.play(name); },
#ifdef ORBENVAILE_E2E
            .prepareViewing = OrbenvaileLiveTesting::E2eRole::prepareViewing
#endif
    };
}

std::filesystem::path runningProgram(bool& known) {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    known = !error;
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    // Requests still finishing on their threads as the process exits must not meet an OpenSSL
    // already torn down by its exit handler: the system frees its memory instead.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Every line goes to the process's system log, which also writes it to standard error.
    telemetry::SystemLogSink log(telemetry::SystemLog::shared());
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto instance = claimInstance(log, arguments);
    if (instance.exitCode) return *instance.exitCode;
    // Without a display Qt would abort: say so in one line, before any marker or crash record.
    if (const auto problem = shell::displayProblem(shell::DisplaySession::current())) {
        std::fprintf(stderr, "orbenvaile: cannot open the display: %s\n", problem->c_str());
        return 1;
    }
    const RunningMarker running;
    installCrashRecords(log);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Orbenvaile");
    QApplication::setDesktopFileName("orbenvaile");
    AppContext context;
    auto& defaults = OrbenvaileEngine::platform::UserDefaults::standard();
    defaults.setNotice([&log](const std::string& line) { log.write(LogLevel::error, "UserDefaults", line); });
    bool knowsProgram = false;
    const auto program = runningProgram(knowsProgram);

    SystemParts system(context, defaults, log);
    auto client = system.helperClient();
    auto helper = std::make_shared<ControlServiceAdapter>(client, log);
    AccountParts account(context, log);
    shell::WindowRegistry windows;
    // The sides on the engines, the media and the renderer, with the key the account side reads
    // from the same secret store; then the facade over them.
    live::LiveWiring wiring(livePlatform(context, system, account, windows, defaults, client));
    const auto facade = std::make_shared<LiveCore>(wiring.sides());
    WebSignIn signIn(context, log, account, program, knowsProgram);

    shell::ShellOptions options;
    options.arguments = arguments;
    if (instance.lock) options.instanceFolder = instance.folder;
    options.signInSheets = std::make_shared<LiveSignInSheets>(
        signIn.web, LiveSignInSheets::startingWith(wiring.account()), LiveSignInSheets::Providers::of(account.config));
    options.webCallback = [&signIn](const std::string& url) { return signIn.web.deliver(url); };
    options.computerName = [] { return std::optional<std::string>(live::computerName()); };
    options.openAddress = [&signIn](const std::string& address) { signIn.openAddress(address); };
    options.registry = &windows;
    options.previewSurface = [&wiring] { return wiring.preview(); };
    // Updates from the feed and key this build names; without them they stay off.
    updater::qt::LiveUpdates updates({context.main, context.clock, log, defaults, program, arguments, options.openAddress});
    shell::Shell shell(shell::ShellPlatform{system.power, system.hotKeys, system.sounds, system.settings(), system.presses,
                                            defaults, log, context.clock, context.main, system.session.wayland},
                       facade, helper, options);
    shell.stopControlService = [helper] { helper->stop(); };
    shell.appUpdater = &updates.updater();
    updates.quit = [&shell] { shell.requestQuit(); };
    // A session's window: the viewing view around the session's canvas.
    shell.screenWindows().makeContent = [&shell, &wiring](const std::string& id) -> QWidget* {
        return new screen_share::ScreenShareView(shell.model().shared_from_this(), id,
                                                 [&wiring, id] { return wiring.canvas(id); });
    };
#ifdef ORBENVAILE_E2E
    OrbenvaileLiveTesting::E2eRole e2e(shell, *facade, wiring, context.main, context.clock);
#endif
    TelemetryParts telemetry(context, account.config, running.previousRunUnclean(), program);
    telemetry.attach(shell, client);
    shell::installQuitSignals(&shell, [&shell] { shell.requestQuit(); });
    shell.launch();
    shell.openLinks(arguments);
    const int code = QApplication::exec();
    updates.installOnQuit();
    // Work still queued for the main thread goes now, while the parts it refers to live: an answer
    // it carried wakes its waiter, which must still find its object.
    context.settleAtQuit();
    return code;
}
