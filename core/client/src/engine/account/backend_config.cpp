#include "orbenvaile/client/engine/account/backend_config.hpp"

#include "orbenvaile/client/http/address.hpp"

namespace orbenvaile::client::engine::account {

namespace {

const std::string& pick(const std::optional<model::EndpointOverrides>& overrides,
                        std::optional<std::string> model::EndpointOverrides::*field, const std::string& fallback) {
    if (overrides && (*overrides).*field) return *((*overrides).*field);
    return fallback;
}

}  // namespace

BackendConfig resolve_config(const model::BackendSettings& s) {
    static const std::string identity_toolkit = "https://identitytoolkit.googleapis.com";
    static const std::string secure_token = "https://securetoken.googleapis.com";
    static const std::string firestore = "https://firestore.googleapis.com";
    static const std::string google_authorization = "https://accounts.google.com/o/oauth2/v2/auth";
    static const std::string google_token = "https://oauth2.googleapis.com/token";
    static const std::string token_keys =
        "https://www.googleapis.com/service_accounts/v1/jwk/securetoken@system.gserviceaccount.com";
    using O = model::EndpointOverrides;
    BackendConfig c;
    c.project_id = s.project_id;
    c.project_number = s.project_number;
    c.api_key = s.api_key;
    c.google_client_id = s.google_client_id;
    c.google_redirect_uri = s.google_redirect_uri;
    c.identity_toolkit = pick(s.endpoints, &O::identity_toolkit, identity_toolkit);
    c.secure_token = pick(s.endpoints, &O::secure_token, secure_token);
    c.firestore = pick(s.endpoints, &O::firestore, firestore);
    c.google_authorization = pick(s.endpoints, &O::google_authorization, google_authorization);
    c.google_token = pick(s.endpoints, &O::google_token, google_token);
    c.token_keys = pick(s.endpoints, &O::token_keys, token_keys);
    return c;
}

bool is_configured(const BackendConfig& c) { return !c.project_id.empty() && !c.api_key.empty(); }

std::optional<std::string> configuration_problem(const BackendConfig& c) {
    if (c.project_id.find_first_of("/ ") != std::string::npos) return "project_id";
    for (const std::string* address : {&c.identity_toolkit, &c.secure_token, &c.firestore, &c.google_authorization,
                                       &c.google_token, &c.token_keys}) {
        if (!http::is_service_address(*address)) return "endpoint " + *address;
    }
    return std::nullopt;
}

}  // namespace orbenvaile::client::engine::account
