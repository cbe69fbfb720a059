// The account side's parts: the log file, the secret store chosen once, and the account engine
// over this user's secret files and local store; and the web sign-in over the desktop's browser.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Orbenvaile/LiveCore/AccountSetup.hpp"
#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/LiveCore/AppleRevocation.hpp"
#include "Orbenvaile/LiveCore/CoreCallAccount.hpp"
#include "Orbenvaile/LiveCore/CoreHostAccount.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/platform/IdleTime.hpp"
#include "OrbenvaileEngine/platform/SecretStoreSwitch.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::app {

// The application's secret files as the core's secret store.
class CoreSecretFiles final : public orbenvaile::client::engine::SecretStore {
public:
    explicit CoreSecretFiles(std::shared_ptr<OrbenvaileEngine::platform::SecretStore> files)
        : files_(std::move(files)) {}
    orbenvaile::Result<std::optional<orbenvaile::Bytes>, orbenvaile::model::PlatformError> load(
        std::string_view name) override;
    // Why the last load failed (the core reads such a failure as nothing kept); none once one
    // answers again.
    std::optional<std::string> loadProblem() const;
    orbenvaile::Status<orbenvaile::model::PlatformError> save(std::string_view name, orbenvaile::ByteView value) override;
    orbenvaile::Status<orbenvaile::model::PlatformError> remove(std::string_view name) override;

private:
    void setLoadProblem(std::optional<std::string> problem);
    static orbenvaile::model::PlatformError failure();
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> files_;
    mutable std::mutex mutex_;
    std::optional<std::string> loadProblem_;
};

// On `config`, the backend settings.
class AccountParts {
public:
    AccountParts(AppContext& context, dispatch::LogSink& log, LiveConfig config);

    // The account side's parts for the wiring; `prepare` (when given) changes them before the
    // idle and secret-store hooks are set.
    live::LiveAccount::Deps accountDeps(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults,
                                        const std::function<void(live::LiveAccount::Deps&)>& prepare);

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
                                                            const LiveConfig& config);
    // Secrets in the desktop's keyring when one answers, else in the secret files; chosen once.
    // Telemetry opens its own stores by service through the same choice.
    static std::shared_ptr<OrbenvaileEngine::platform::SecretStoreSwitch> openSecretStores(
        const std::filesystem::path& root);
};

// Web sign-in: the browser through xdg-open, the callback back through a later copy, which this
// user's scheme handler starts.
class WebSignIn {
public:
    WebSignIn(AppContext& context, dispatch::LogSink& log, const AccountParts& account,
              const std::filesystem::path& program, bool knowsProgram);

    // Hands an address to the desktop, saying so in the log when it could not.
    void openAddress(const std::string& address);

    OrbenvaileEngine::platform::XdgOpener opener;
    OrbenvaileEngine::platform::BrowserWebAuthenticator web;

private:
    dispatch::LogSink& log_;
};

}  // namespace Orbenvaile::app
