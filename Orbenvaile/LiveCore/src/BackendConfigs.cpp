#include "Orbenvaile/LiveCore/BackendConfigs.hpp"

namespace Orbenvaile::live {

namespace {
bool relayUsable(const LiveConfig& backend) {
    return !backend.relayHost.empty() && backend.relayPublicKey && !backend.relayPublicKey->empty();
}
}  // namespace

LiveHost::Config hostConfigOf(const LiveConfig& backend, const std::optional<std::string>& build) {
    LiveHost::Config config;
    config.build = build;
    if (relayUsable(backend)) {
        config.relayHost = backend.relayHost;
        config.relayPort = backend.relayPort;
        config.relayPublicKey = std::string(backend.relayPublicKey->begin(), backend.relayPublicKey->end());
    }
    return config;
}

LiveViewing::Config viewingConfigOf(const LiveConfig& backend, const std::optional<std::string>& build) {
    LiveViewing::Config config;
    config.build = build;
    if (relayUsable(backend)) {
        config.relayHost = backend.relayHost;
        config.relayPort = backend.relayPort;
        config.relayPublicKey = OrbenvaileEngine::Data(backend.relayPublicKey->begin(), backend.relayPublicKey->end());
    }
    return config;
}

calls::CallConfig callConfigOf(const LiveConfig& backend, const std::optional<std::string>& build) {
    calls::CallConfig config;
    config.build = build;
    config.pushURL = backend.pushURL;
    if (relayUsable(backend)) {
        config.relayHost = backend.relayHost;
        config.relayPort = backend.relayPort;
        config.hasRelayKey = true;
    }
    return config;
}

}  // namespace Orbenvaile::live
