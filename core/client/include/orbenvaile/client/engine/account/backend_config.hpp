// The engine's resolved backend configuration: the settings' five texts and six service
// addresses, each an override when given (an empty one too) or the hosted provider's default.
#pragma once

#include <optional>
#include <string>

#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client::engine::account {

struct BackendConfig {
    std::string project_id;
    std::string project_number;
    std::string api_key;
    std::string google_client_id;
    std::string google_redirect_uri;
    std::string identity_toolkit;
    std::string secure_token;
    std::string firestore;
    std::string google_authorization;
    std::string google_token;
    std::string token_keys;
    bool operator==(const BackendConfig&) const = default;
};

// The issuer of the identity platform's ID tokens, before "/" and the project id.
inline constexpr const char* kTokenIssuer = "https://securetoken.google.com";

BackendConfig resolve_config(const model::BackendSettings& settings);
// A project id and an API key: without both the engine opens for the local store only.
bool is_configured(const BackendConfig& config);
// Why a configured backend is refused: "project_id", or "endpoint " and the first address (in
// the order of the fields) that is neither https nor plain http to a loopback IP literal.
std::optional<std::string> configuration_problem(const BackendConfig& config);

}  // namespace orbenvaile::client::engine::account
