#include "Orbenvaile/app/AccountParts.hpp"

#include <cstdlib>
#include <vector>

#include "Orbenvaile/LiveCore/CoreAccountService.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "OrbenvaileEngine/platform/SchemeHandler.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"
#include "OrbenvaileEngine/platform/UserFolders.hpp"

namespace Orbenvaile::app {

using dispatch::LogLevel;

namespace {

// $XDG_DATA_HOME when absolute, else ~/.local/share (the home from the password database when
// $HOME is unset). Never a shared temporary folder, where another user could make it first.
std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return xdg;
    const auto home = OrbenvaileEngine::platform::homeFolder(std::getenv("HOME"));
    return home ? *home / ".local" / "share" : std::filesystem::path();
}

}  // namespace

orbenvaile::Result<std::optional<orbenvaile::Bytes>, orbenvaile::model::PlatformError> CoreSecretFiles::load(
    std::string_view name) {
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

std::optional<std::string> CoreSecretFiles::loadProblem() const {
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

orbenvaile::Status<orbenvaile::model::PlatformError> CoreSecretFiles::save(std::string_view name,
                                                                           orbenvaile::ByteView value) {
    try {
        files_->save(name, OrbenvaileEngine::platform::SecretBytes(value.begin(), value.end()));
        return orbenvaile::Ok{};
    } catch (...) {
        return orbenvaile::Err(failure());
    }
}

orbenvaile::Status<orbenvaile::model::PlatformError> CoreSecretFiles::remove(std::string_view name) {
    try {
        files_->remove(name);
        return orbenvaile::Ok{};
    } catch (...) {
        return orbenvaile::Err(failure());
    }
}

void CoreSecretFiles::setLoadProblem(std::optional<std::string> problem) {
    std::lock_guard lock(mutex_);
    loadProblem_ = std::move(problem);
}

orbenvaile::model::PlatformError CoreSecretFiles::failure() {
    try {
        throw;
    } catch (const OrbenvaileEngine::PlatformError& e) {
        return {orbenvaile::model::PlatformError::Failed{std::get<OrbenvaileEngine::PlatformError::Failed>(e.value).reason}};
    } catch (const std::exception& e) {
        return {orbenvaile::model::PlatformError::Failed{e.what()}};
    } catch (...) {
        return {orbenvaile::model::PlatformError::Failed{"secret files: unknown failure"}};
    }
}

AccountParts::AccountParts(AppContext& context, dispatch::LogSink& log, LiveConfig backend)
    : config(std::move(backend)),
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

std::function<void(const std::string&)> AccountParts::startLog(dispatch::LogSink& log,
                                                               const live::InstanceNames& names,
                                                               const LiveConfig& config) {
    LiveLog::shared().setMirror(telemetry::SystemLog::shared().liveLogMirror("LiveLog"));
    LiveLog::shared().open(names.logName);
    auto coreLog = [&log](const std::string& line) { log.write(LogLevel::info, "core", line); };
    coreLog(live::startupLine(config, appShortVersion()));
    return coreLog;
}

std::shared_ptr<OrbenvaileEngine::platform::SecretStoreSwitch> AccountParts::openSecretStores(
    const std::filesystem::path& root) {
    auto stores = std::make_shared<OrbenvaileEngine::platform::SecretStoreSwitch>(
        OrbenvaileEngine::platform::SecretStoreSwitch::Options{
            .fileRoot = root, .log = [](const std::string& line) { LiveLog::shared().write(line); }});
    OrbenvaileEngine::platform::installStandardSecretStores(
        [chosen = std::weak_ptr(stores)](const std::string& service) {
            const auto held = chosen.lock();  // none once the parts are gone: no store then
            return held ? held->store(service) : nullptr;
        });
    return stores;
}

live::LiveAccount::Deps AccountParts::accountDeps(AppContext& context,
                                                  OrbenvaileEngine::platform::UserDefaults& defaults,
                                                  const std::function<void(live::LiveAccount::Deps&)>& prepare) {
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
    if (prepare) prepare(deps);
    deps.idleSeconds = [this] { return idleTime.seconds(); };
    deps.secretStoreProblem = [files = secrets] { return files->loadProblem(); };
    return deps;
}

WebSignIn::WebSignIn(AppContext& context, dispatch::LogSink& log, const AccountParts& account,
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

void WebSignIn::openAddress(const std::string& address) {
    opener.open(address, [&log = log_, address](bool opened) {
        if (!opened) log.write(LogLevel::info, "app", "The desktop could not open " + address);
    });
}

}  // namespace Orbenvaile::app
