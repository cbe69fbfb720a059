// The identity service's sign-in and the token service's renewal, as the stand-in answers them.
#include <httplib.h>

#include "orbenvaile/standin/standin.hpp"
#include "standin_internal.hpp"

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

json service_error(const std::string& message) { return json{{"error", json{{"code", 400}, {"message", message}}}}; }

}  // namespace

void StandIn::add_provider_token(const std::string& provider_id, const std::string& token, User user,
                                 std::optional<std::string> nonce) {
    std::lock_guard lock(mutex_);
    providers_[{provider_id, token}] = Provider{std::move(user), std::move(nonce)};
}

void StandIn::set_expires_in(std::string seconds) {
    std::lock_guard lock(mutex_);
    expires_in_ = std::move(seconds);
}

void StandIn::set_auth_time(std::optional<std::int64_t> seconds) {
    std::lock_guard lock(mutex_);
    auth_time_ = seconds;
}

void StandIn::accept_bearer(const std::string& token) {
    std::lock_guard lock(mutex_);
    bearers_[token] = true;
}

std::string StandIn::issue_refresh_token(const User& user) {
    std::lock_guard lock(mutex_);
    std::string token = "refresh-" + std::to_string(++counter_);
    refresh_tokens_[token] = user;
    return token;
}

std::string StandIn::issue_id_token(const User& user) {
    std::string token = mint_for(user);
    accept_bearer(token);
    std::lock_guard lock(mutex_);
    token_uids_[token] = user.uid;
    return token;
}

std::string StandIn::mint_for(const User& user) {
    const std::int64_t now_s = now_ms() / 1000;
    json claims = TokenMint::id_claims(issuer(), options_.project_id, user.uid, now_s);
    {
        std::lock_guard lock(mutex_);
        if (auth_time_) claims["auth_time"] = *auth_time_;
        // Two tokens minted in one second still differ.
        claims["standin_serial"] = ++counter_;
    }
    if (user.email) {
        claims["email"] = *user.email;
        claims["email_verified"] = user.email_verified;
    }
    return mint_.mint(mint_.default_header(), claims);
}

void StandIn::handle_sign_in(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") != options_.api_key)
        return reply(res, 400, service_error("API key not valid. Please pass a valid API key."));
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("postBody") || !body["postBody"].is_string())
        return reply(res, 400, service_error("INVALID_REQUEST_URI"));
    const auto form = form_decode(body["postBody"].get<std::string>());
    const auto provider_id = form.find("providerId");
    const auto token = form.find("id_token");
    if (provider_id == form.end() || token == form.end())
        return reply(res, 400, service_error("INVALID_IDP_RESPONSE : missing provider or token"));
    std::optional<Provider> provider;
    {
        std::lock_guard lock(mutex_);
        const auto it = providers_.find({provider_id->second, token->second});
        if (it != providers_.end()) provider = it->second;
    }
    if (!provider) return reply(res, 400, service_error("INVALID_IDP_RESPONSE : unknown token"));
    const auto nonce = form.find("nonce");
    if (provider->nonce && (nonce == form.end() || nonce->second != *provider->nonce))
        return reply(res, 400, service_error("INVALID_IDP_RESPONSE : nonce mismatch"));

    const std::string id_token = issue_id_token(provider->user);
    const std::string refresh = issue_refresh_token(provider->user);
    json answer{{"kind", "identitytoolkit#VerifyAssertionResponse"},
                {"providerId", provider_id->second},
                {"localId", provider->user.uid},
                {"idToken", id_token},
                {"refreshToken", refresh}};
    {
        std::lock_guard lock(mutex_);
        answer["expiresIn"] = expires_in_;
    }
    if (provider->user.email) answer["email"] = *provider->user.email;
    if (provider->user.display_name) answer["displayName"] = *provider->user.display_name;
    reply(res, 200, answer);
}

void StandIn::handle_token(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") != options_.api_key)
        return reply(res, 400, service_error("API key not valid. Please pass a valid API key."));
    const auto form = form_decode(req.body);
    const auto grant = form.find("grant_type");
    if (grant == form.end() || grant->second != "refresh_token") return reply(res, 400, service_error("INVALID_GRANT_TYPE"));
    const auto refresh = form.find("refresh_token");
    std::optional<User> user;
    {
        std::lock_guard lock(mutex_);
        if (refresh != form.end()) {
            const auto it = refresh_tokens_.find(refresh->second);
            if (it != refresh_tokens_.end()) user = it->second;
        }
    }
    if (!user) return reply(res, 400, service_error("INVALID_REFRESH_TOKEN"));
    const std::string id_token = issue_id_token(*user);
    const std::string next = issue_refresh_token(*user);
    json answer{{"access_token", id_token},
                {"token_type", "Bearer"},
                {"id_token", id_token},
                {"refresh_token", next},
                {"user_id", user->uid},
                {"project_id", options_.project_number}};
    {
        std::lock_guard lock(mutex_);
        answer["expires_in"] = expires_in_;
    }
    reply(res, 200, answer);
}

std::vector<std::string> StandIn::deleted_accounts() const {
    std::lock_guard lock(mutex_);
    return deleted_accounts_;
}

void StandIn::handle_account_delete(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") != options_.api_key)
        return reply(res, 400, service_error("API key not valid. Please pass a valid API key."));
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("idToken") || !body["idToken"].is_string())
        return reply(res, 400, service_error("MISSING_ID_TOKEN"));
    std::lock_guard lock(mutex_);
    const auto it = token_uids_.find(body["idToken"].get<std::string>());
    if (it == token_uids_.end()) return reply(res, 400, service_error("INVALID_ID_TOKEN"));
    deleted_accounts_.push_back(it->second);
    reply(res, 200, json{{"kind", "identitytoolkit#DeleteAccountResponse"}});
}

void StandIn::handle_ring(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    {
        std::lock_guard lock(mutex_);
        if (auth.rfind("Bearer ", 0) != 0 || !bearers_.count(auth.substr(7)))
            return reply(res, 401, json{{"error", "not signed in"}});
    }
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("to") || !body["to"].is_array() || !body.contains("call"))
        return reply(res, 400, json{{"error", "bad ring request"}});
    reply(res, 200, json{{"sent", body["to"].size()}});
}

}  // namespace orbenvaile::standin
