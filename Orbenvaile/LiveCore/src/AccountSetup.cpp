#include "Orbenvaile/LiveCore/AccountSetup.hpp"

#include "orbenvaile/client/functions/free_functions.hpp"
#include "orbenvaile/session/text.hpp"

namespace Orbenvaile::live {

namespace functions = orbenvaile::client::functions;

InstanceNames instanceNames(const LiveOptions& options) {
    InstanceNames names{options.dotted("com.quellmark.orbenvaile.engine"), options.dotted("orbenvaile"),
                        options.hyphenated("orbenvaile"), std::nullopt};
    if (options.instance) names.defaultsSuite = "com.quellmark.orbenvaile." + *options.instance;
    return names;
}

namespace {

std::string platformText(const orbenvaile::model::PlatformError& error) {
    return std::get<orbenvaile::model::PlatformError::Failed>(error.value).reason;
}

std::string accountText(const orbenvaile::model::AccountError& error) { return accountFailure(error).reason(); }

}  // namespace

AccountSetup makeAccountSetup(const LiveConfig& config, std::shared_ptr<orbenvaile::client::engine::SecretStore> secrets,
                              const std::string& storeDir, dispatch::Executor& main, dispatch::Executor& worker,
                              const std::function<void(const std::string&)>& log) {
    AccountSetup setup;
    std::string keyProblem;
    try {
        auto identity = functions::connection_identity(*secrets);
        if (identity.ok())
            setup.identityKey = identity.value()->public_key();
        else
            keyProblem = platformText(identity.error());
    } catch (const std::exception& e) {
        keyProblem = e.what();
    }
    if (setup.identityKey) {
        setup.thisMacID = orbenvaile::session::sha256_hex(*setup.identityKey);
    } else {
        setup.startupProblem = "This Mac's key cannot be used: " + keyProblem;
        if (log) log("identity: " + keyProblem);
    }
    auto engine = CoreAccountService::Engine::create(backendSettings(config), secrets, storeDir);
    if (engine.ok()) {
        setup.service = std::make_unique<CoreAccountService>(std::move(engine).value(), main, worker);
    } else {
        const std::string why = accountText(engine.error());
        if (!setup.startupProblem) setup.startupProblem = "Orbenvaile's local data cannot be opened: " + why;
        if (log) log("account engine: " + why);
    }
    return setup;
}

std::string startupLine(const LiveConfig& config, const std::string& build) {
    return "live core " + functions::core_version() + ", build " + build + ", relay " +
           (config.relayHost.empty() ? std::string("none") : config.relayHost) + " key " +
           (config.relayPublicKey ? "set" : "placeholder");
}

}  // namespace Orbenvaile::live
