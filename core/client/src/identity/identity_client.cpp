#include "orbenvaile/client/identity/identity_client.hpp"

#include <cmath>

#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/http/json.hpp"
#include "orbenvaile/client/identity/numbers.hpp"

namespace orbenvaile::client::identity {

using http::Json;

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The refusal code: the message up to its first space, keeping only A-Z, 0-9 and "_".
std::string error_code(std::string_view message) {
    const std::string_view head = message.substr(0, message.find(' '));
    std::string code;
    for (const char c : head) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') code.push_back(c);
    }
    return code;
}

// A lifetime in seconds, written as text: greater than 0 and finite.
std::optional<double> lifetime_seconds(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto seconds = parse_decimal(value.get_ref<const std::string&>());
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

std::int64_t expiry(std::int64_t now, double seconds) { return saturating_add(now, saturating_i64(seconds * 1000.0)); }

const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A text member; "null" and absence both read as none, anything else fails.
bool optional_text(const Json& object, const char* name, std::optional<std::string>& out) {
    const Json* v = member(object, name);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

std::string_view provider_id(model::SignInMethod method) {
    return method == model::SignInMethod::Apple ? "apple.com" : "google.com";
}

}  // namespace

IdentityClient::IdentityClient(Settings settings, std::shared_ptr<http::Client> http,
                               std::shared_ptr<engine::SecretStore> secrets, Clock clock)
    : settings_(std::move(settings)), http_(std::move(http)), secrets_(std::move(secrets)),
      clock_(clock ? std::move(clock) : Clock([] { return now_ms(); })) {}

std::optional<std::string> error_message(ByteView body) {
    const auto json = http::parse_json(body);
    if (!json || !json->is_object()) return std::nullopt;
    const Json* error = member(*json, "error");
    if (!error || !error->is_object()) return std::nullopt;
    const Json* message = member(*error, "message");
    if (!message || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

Result<Bytes, SignInError> call_toolkit(const IdentityClient& client, std::string_view endpoint,
                                        std::string_view path, std::string_view content_type, Bytes body) {
    const Settings& s = client.settings();
    if (s.api_key.empty()) return Err(SignInError::not_configured());
    const std::string url =
        std::string(without_trailing_slashes(endpoint)) + std::string(path) + "?key=" + http::percent_encode(s.api_key);
    auto out = http::send(client.http(), http::Method::Post, url, std::nullopt,
                          http::Body{std::string(content_type), std::move(body)});
    if (!out.ok()) return Err(SignInError::network(std::move(out).error()));
    http::Answer& answer = out.value();
    if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
    const std::string message = error_message(answer.body).value_or("HTTP_" + std::to_string(answer.status));
    std::string code = error_code(message);
    if (code == "BLOCKING_FUNCTION_ERROR_RESPONSE" && message.find("private preview") != std::string::npos)
        return Err(SignInError::private_preview());
    return Err(SignInError::refused(std::move(code)));
}

namespace {

Result<IdentitySession, SignInError> read_sign_in_answer(const Bytes& body, std::int64_t now) {
    const auto json = http::parse_json(body);
    if (!json || !json->is_object()) return Err(SignInError::bad_answer());
    const Json* local_id = member(*json, "localId");
    const Json* id_token = member(*json, "idToken");
    const Json* refresh = member(*json, "refreshToken");
    const Json* expires_in = member(*json, "expiresIn");
    if (!local_id || !id_token || !refresh || !expires_in) return Err(SignInError::bad_answer());
    if (!local_id->is_string() || !id_token->is_string() || !refresh->is_string() || !expires_in->is_string())
        return Err(SignInError::bad_answer());
    IdentitySession session;
    if (!optional_text(*json, "email", session.email) || !optional_text(*json, "displayName", session.display_name))
        return Err(SignInError::bad_answer());
    session.uid = local_id->get<std::string>();
    session.id_token = id_token->get<std::string>();
    session.refresh_token = refresh->get<std::string>();
    const auto seconds = lifetime_seconds(*expires_in);
    if (session.uid.empty() || session.id_token.empty() || session.refresh_token.empty() || !seconds)
        return Err(SignInError::bad_answer());
    session.expires_at = expiry(now, *seconds);
    return session;
}

Result<model::AccountInfo, SignInError> sign_in(const IdentityClient& client, model::SignInMethod method,
                                                std::string_view provider_token, std::optional<std::string_view> nonce,
                                                const std::function<void()>& forget_previous) {
    const Settings& s = client.settings();
    std::vector<std::pair<std::string, std::string>> pairs = {{"providerId", std::string(provider_id(method))},
                                                              {"id_token", std::string(provider_token)}};
    if (nonce) pairs.emplace_back("nonce", std::string(*nonce));
    const Json request{{"postBody", http::form_encode(std::move(pairs))},
                       {"requestUri", s.google_redirect_uri},
                       {"returnSecureToken", true},
                       {"returnIdpCredential", false}};
    const std::string text = http::json_text(request);
    auto body = call_toolkit(client, s.identity_toolkit, "/v1/accounts:signInWithIdp", "application/json",
                             Bytes(text.begin(), text.end()));
    if (!body.ok()) return Err(std::move(body).error());
    auto session = read_sign_in_answer(body.value(), client.now());
    if (!session.ok()) return Err(std::move(session).error());
    {
        std::lock_guard lock(client.session_mutex());
        if (auto saved = save_session(client.secrets(), session.value()); !saved.ok())
            return Err(std::move(saved).error());
    }
    if (forget_previous) forget_previous();
    return account_info(session.value());
}

}  // namespace

Result<model::AccountInfo, model::AccountError> sign_in_with_idp(const IdentityClient& client,
                                                                 model::SignInMethod method,
                                                                 std::string_view provider_token,
                                                                 std::optional<std::string_view> nonce,
                                                                 const std::function<void()>& forget_previous) {
    auto out = sign_in(client, method, provider_token, nonce, forget_previous);
    if (!out.ok()) return Err(out.error().to_account_error());
    return std::move(out).value();
}

Result<std::optional<IdentitySession>, SignInError> refresh_id_token(const IdentityClient& client) {
    std::optional<IdentitySession> stored = load_session(client.secrets());
    if (!stored) return std::optional<IdentitySession>();
    if (stored->expires_at > saturating_add(client.now(), kRenewAheadMs)) return stored;

    const Settings& s = client.settings();
    const std::string form =
        http::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", stored->refresh_token}});
    auto body = call_toolkit(client, s.secure_token, "/v1/token", "application/x-www-form-urlencoded",
                             Bytes(form.begin(), form.end()));
    if (!body.ok()) return Err(std::move(body).error());

    const auto json = http::parse_json(body.value());
    if (!json || !json->is_object()) return Err(SignInError::bad_answer());
    const Json* fields[5];
    const char* names[5] = {"id_token", "refresh_token", "expires_in", "user_id", "project_id"};
    for (int i = 0; i < 5; ++i) {
        fields[i] = member(*json, names[i]);
        if (!fields[i] || !fields[i]->is_string()) return Err(SignInError::bad_answer());
    }
    const auto text = [&](int i) -> const std::string& { return fields[i]->get_ref<const std::string&>(); };
    const auto seconds = lifetime_seconds(*fields[2]);
    if (!seconds || text(3) != stored->uid || text(4) != s.project_number || text(0).empty() || text(1).empty())
        return Err(SignInError::bad_answer());

    IdentitySession renewed = *stored;
    renewed.id_token = text(0);
    renewed.refresh_token = text(1);
    renewed.expires_at = expiry(client.now(), *seconds);
    {
        std::lock_guard lock(client.session_mutex());
        const std::optional<IdentitySession> now_stored = load_session(client.secrets());
        const bool still_ours =
            now_stored && now_stored->uid == stored->uid && now_stored->refresh_token == stored->refresh_token;
        if (still_ours) {
            if (auto saved = save_session(client.secrets(), renewed); !saved.ok()) return Err(std::move(saved).error());
        }
    }
    return std::optional<IdentitySession>(std::move(renewed));
}

Status<model::PlatformError> delete_session(const IdentityClient& client) {
    std::lock_guard lock(client.session_mutex());
    return client.secrets().remove(kSessionItem);
}

Status<model::PlatformError> delete_session_of(const IdentityClient& client, std::string_view uid) {
    std::lock_guard lock(client.session_mutex());
    const std::optional<IdentitySession> stored = load_session(client.secrets());
    if (!stored || stored->uid != uid) return Ok{};
    return client.secrets().remove(kSessionItem);
}

}  // namespace orbenvaile::client::identity
