// What the account side is built from at launch: the names a second instance suffixes, this
// computer's connection key (a stored key is kept, never replaced) and the core's account engine.
// Problems become the start-up problem, the key's first; both are logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/CoreAccountService.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"

namespace Orbenvaile::live {

struct InstanceNames {
    std::string secretService;  // the secret store's service
    std::string storeFolder;    // the folder of the local store, under $XDG_DATA_HOME
    std::string logName;
    std::optional<std::string> defaultsSuite;  // none: the standard settings
    bool operator==(const InstanceNames&) const = default;
};
InstanceNames instanceNames(const LiveOptions& options);

struct AccountSetup {
    std::unique_ptr<CoreAccountService> service;
    std::optional<std::vector<std::uint8_t>> identityKey;
    std::optional<std::string> thisMacID;
    std::optional<std::string> startupProblem;
};

AccountSetup makeAccountSetup(const LiveConfig& config, std::shared_ptr<orbenvaile::client::engine::SecretStore> secrets,
                              const std::string& storeDir, dispatch::Executor& main, dispatch::Executor& worker,
                              const std::function<void(const std::string&)>& log);

// "live core <version>, build <build>, relay <host or none> key <set or placeholder>".
std::string startupLine(const LiveConfig& config, const std::string& build);

}  // namespace Orbenvaile::live
