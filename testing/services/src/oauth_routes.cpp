// The OAuth provider's authorisation-code grant with PKCE (S256), as the stand-in answers it.
#include <httplib.h>
#include <openssl/sha.h>

#include "orbenvaile/standin/standin.hpp"
#include "standin_internal.hpp"

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

// The query pairs of an address, percent-decoded.
std::map<std::string, std::string> query_of(const std::string& url) {
    const std::size_t question = url.find('?');
    if (question == std::string::npos) return {};
    return form_decode(std::string_view(url).substr(question + 1));
}

json oauth_error(const std::string& error) { return json{{"error", error}, {"error_description", "stand-in: " + error}}; }

}  // namespace

std::string StandIn::approve_authorization(const std::string& authorization_url, const std::string& id_token) {
    auto query = query_of(authorization_url);
    if (query["response_type"] != "code" || query["code_challenge_method"] != "S256")
        throw std::invalid_argument("stand-in: not a PKCE authorisation-code request");
    std::string code;
    {
        std::lock_guard lock(mutex_);
        code = "4/standin-code-" + std::to_string(++counter_);
        authorization_codes_[code] = Grant{query["client_id"], query["redirect_uri"], query["code_challenge"], id_token};
    }
    return query["redirect_uri"] + "?state=" + query["state"] + "&code=" + code + "&scope=email%20openid";
}

void StandIn::set_authorization_id_token(std::optional<std::string> id_token) {
    std::lock_guard lock(mutex_);
    authorization_id_token_ = std::move(id_token);
}

void StandIn::handle_oauth_authorize(const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> id_token;
    {
        std::lock_guard lock(mutex_);
        id_token = authorization_id_token_;
    }
    if (!id_token) return reply(res, 403, oauth_error("access_denied"));
    std::string callback;
    try {
        callback = approve_authorization(req.target, *id_token);
    } catch (const std::invalid_argument&) {
        return reply(res, 400, oauth_error("invalid_request"));
    }
    res.status = 302;
    res.set_header("Location", callback);
}

void StandIn::handle_oauth_token(const httplib::Request& req, httplib::Response& res) {
    const auto form = form_decode(req.body);
    const auto field = [&](const char* name) {
        const auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    if (field("grant_type") != "authorization_code") return reply(res, 400, oauth_error("unsupported_grant_type"));
    std::optional<Grant> grant;
    {
        std::lock_guard lock(mutex_);
        const auto it = authorization_codes_.find(field("code"));
        if (it != authorization_codes_.end()) {
            grant = it->second;
            authorization_codes_.erase(it);  // a code is good once
        }
    }
    if (!grant) return reply(res, 400, oauth_error("invalid_grant"));
    if (field("client_id") != grant->client_id) return reply(res, 401, oauth_error("invalid_client"));
    if (field("redirect_uri") != grant->redirect_uri) return reply(res, 400, oauth_error("redirect_uri_mismatch"));
    const std::string verifier = field("code_verifier");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    const std::string challenge = base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    if (verifier.empty() || challenge != grant->code_challenge) return reply(res, 400, oauth_error("invalid_grant"));
    std::string access;
    {
        std::lock_guard lock(mutex_);
        access = "ya29.standin-" + std::to_string(++counter_);
    }
    reply(res, 200,
          json{{"access_token", access},
               {"expires_in", 3599},
               {"id_token", grant->id_token},
               {"scope", "openid email profile"},
               {"token_type", "Bearer"}});
}

}  // namespace orbenvaile::standin
