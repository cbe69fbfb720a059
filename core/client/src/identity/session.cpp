#include "orbenvaile/client/identity/session.hpp"

#include "identity/strict_json.hpp"
#include "orbenvaile/client/http/json.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/client/identity/numbers.hpp"

namespace orbenvaile::client::identity {

using strict_json::Member;
using wire::json::JsonReader;

namespace {

std::string json_string(const std::string& s) { return http::json_text(http::Json(s)); }

std::string json_optional(const std::optional<std::string>& s) { return s ? json_string(*s) : "null"; }

}  // namespace

std::string session_json(const IdentitySession& s) {
    return "{\"uid\":" + json_string(s.uid) + ",\"email\":" + json_optional(s.email) +
           ",\"displayName\":" + json_optional(s.display_name) + ",\"idToken\":" + json_string(s.id_token) +
           ",\"refreshToken\":" + json_string(s.refresh_token) + ",\"expiresAt\":" + std::to_string(s.expires_at) +
           "}";
}

std::optional<IdentitySession> read_session_json(std::string_view text) {
    IdentitySession s;
    bool uid = false, id_token = false, refresh = false, expires = false;
    const bool ok = strict_json::read_document(text, [&](const std::string& name, JsonReader& r) {
        if (name == "uid") return (uid = r.read_string(s.uid)) ? Member::Read : Member::Fail;
        if (name == "idToken") return (id_token = r.read_string(s.id_token)) ? Member::Read : Member::Fail;
        if (name == "refreshToken") return (refresh = r.read_string(s.refresh_token)) ? Member::Read : Member::Fail;
        if (name == "expiresAt") return (expires = strict_json::read_i64(r, s.expires_at)) ? Member::Read : Member::Fail;
        if (name == "email") return strict_json::read_optional_string(r, s.email) ? Member::Read : Member::Fail;
        if (name == "displayName")
            return strict_json::read_optional_string(r, s.display_name) ? Member::Read : Member::Fail;
        return Member::Skip;
    });
    if (!ok || !uid || !id_token || !refresh || !expires) return std::nullopt;
    return s;
}

std::optional<IdentitySession> load_session(engine::SecretStore& store) {
    auto loaded = store.load(kSessionItem);
    if (!loaded.ok() || !loaded.value()) return std::nullopt;
    return read_session_json(as_text(*loaded.value()));
}

Status<SignInError> save_session(engine::SecretStore& store, const IdentitySession& session) {
    const std::string text = session_json(session);
    auto saved = store.save(kSessionItem, as_bytes(text));
    if (!saved.ok()) return Err(SignInError::not_saved(std::get<model::PlatformError::Failed>(saved.error().value).reason));
    return Ok{};
}

std::optional<std::int64_t> read_auth_time(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1, second - first - 1);
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    const auto bytes = base64url_decode(payload);
    if (!bytes) return std::nullopt;
    const auto json = http::parse_json(*bytes);
    if (!json || !json->is_object()) return std::nullopt;
    const auto it = json->find("auth_time");
    if (it == json->end() || !it->is_number()) return std::nullopt;
    return saturating_i64(it->get<double>() * 1000.0);
}

model::AccountInfo account_info(const IdentitySession& session) {
    model::AccountInfo info;
    info.uid = session.uid;
    info.email = session.email;
    info.display_name = session.display_name;
    info.signed_in_at_ms = read_auth_time(session.id_token);
    return info;
}

}  // namespace orbenvaile::client::identity
