// Signing in (Apple with the raw nonce, Google with PKCE), staying signed in and signing out.
#include "engine/account/google_sign_in.hpp"
#include "identity/strict_json.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/identity/base64url.hpp"

namespace orbenvaile::client::engine::account {

namespace {

constexpr const char* kNotConfigured = "backend not configured";
constexpr const char* kNotAvailable = "Sign-in is not available yet.";
constexpr const char* kUnverified = "The sign-in response could not be verified.";

model::AccountError other(std::string reason) { return model::AccountError{model::AccountError::Other{std::move(reason)}}; }

// The session rule: nobody signed in, or a renewal the token service refused, asks for a new
// sign-in; every other failure is carried as at sign-in. A token service failing on its side
// (a 5xx status) has refused nothing: the session is kept and renewed once it answers again.
model::AccountError session_error(const SignInError& e) {
    if (e.kind == SignInError::Kind::Refused && e.payload.rfind("HTTP_5", 0) == 0)
        return model::AccountError{
            model::AccountError::Network{"The account service is not answering (" + e.payload + ")."}};
    if (e.kind == SignInError::Kind::NotConfigured || e.kind == SignInError::Kind::Refused)
        return model::AccountError{model::AccountError::NotSignedIn{}};
    return e.to_account_error();
}

std::optional<std::string> random_text(AccountEngineState& state) {
    Bytes bytes(32);
    if (!state.random(bytes)) return std::nullopt;
    return base64url_encode(bytes);
}

// The token endpoint's answer: an object with exactly one "id_token", a text.
std::optional<std::string> read_token_answer(ByteView body) {
    std::optional<std::string> id_token;
    const bool ok = strict_json::read_document(as_text(body), [&](const std::string& name, wire::json::JsonReader& r) {
        if (name != "id_token") return strict_json::Member::Skip;
        std::string text;
        if (!r.read_string(text)) return strict_json::Member::Fail;
        id_token = std::move(text);
        return strict_json::Member::Read;
    });
    if (!ok) return std::nullopt;
    return id_token;
}

std::function<void()> forget_caches_of(AccountEngineState& state) {
    return [&state] { forget_directory_caches(state); };
}

}  // namespace

void forget_directory_caches(AccountEngineState& state) {
    {
        std::lock_guard lock(state.access.mutex);
        state.access.lists.team_uids.clear();
    }
    {
        std::lock_guard lock(state.teams_mutex);
        state.directory_teams.clear();
    }
    {
        std::lock_guard lock(state.phone_owners_mutex);
        state.phone_owners.clear();
    }
}

Result<IdentitySession, model::AccountError> session(AccountEngineState& state) {
    if (!state.configured) return Err(other(kNotConfigured));
    if (!identity::load_session(state.identity->secrets()))
        return Err(model::AccountError{model::AccountError::NotSignedIn{}});
    auto current = identity::refresh_id_token(*state.identity);
    if (!current) return Err(session_error(current.error()));
    if (!current.value()) return Err(session_error(SignInError::not_configured()));
    return std::move(*current.value());
}

std::optional<model::AccountInfo> AccountEngine::current() {
    auto stored = identity::load_session(state_->identity->secrets());
    if (!stored) return std::nullopt;
    return identity::account_info(*stored);
}

void AccountEngine::sign_out() {
    (void)identity::delete_session(*state_->identity);  // a failing store changes nothing we could mend
    {
        std::lock_guard lock(state_->pending_google_mutex);
        state_->pending_google.reset();
    }
    forget_directory_caches(*state_);
}

Result<model::GoogleSignInStart, model::AccountError> AccountEngine::google_start() {
    AccountEngineState& s = *state_;
    if (!s.configured) return Err(other(kNotConfigured));
    PendingGoogleSignIn pending;
    auto verifier = random_text(s);
    auto state_value = verifier ? random_text(s) : std::nullopt;
    if (!verifier || !state_value) return Err(other(kNotAvailable));
    const std::string& client_id = s.config.google_client_id;
    if (!google_sign_in::client_id_usable(client_id)) return Err(other(kNotAvailable));
    pending.client_id = client_id;
    pending.verifier = std::move(*verifier);
    pending.state = std::move(*state_value);
    pending.scheme = google_sign_in::callback_scheme(client_id);
    model::GoogleSignInStart start{google_sign_in::authorization_url(s.config.google_authorization, pending),
                                   pending.scheme};
    {
        std::lock_guard lock(s.pending_google_mutex);
        s.pending_google = std::move(pending);
    }
    return start;
}

Result<model::AccountInfo, model::AccountError> sign_in_task(std::shared_ptr<AccountEngineState> state,
                                                             model::SignInMethod method, std::string id_token,
                                                             std::optional<std::string> nonce) {
    if (!state->configured) return Err(other(kNotConfigured));
    std::optional<std::string_view> nonce_view;
    if (nonce) nonce_view = *nonce;
    return identity::sign_in_with_idp(*state->identity, method, id_token, nonce_view, forget_caches_of(*state));
}

Result<model::AccountInfo, model::AccountError> google_finish_task(std::shared_ptr<AccountEngineState> state,
                                                                   std::string callback_url) {
    AccountEngineState& s = *state;
    if (!s.configured) return Err(other(kNotConfigured));
    std::optional<PendingGoogleSignIn> pending;
    {
        std::lock_guard lock(s.pending_google_mutex);
        pending = s.pending_google;
    }
    if (!pending) return Err(other("no Google sign-in was started"));
    const auto code = google_sign_in::callback_code(callback_url, *pending);
    if (!code) return Err(other(kUnverified));

    const std::string form = http::form_encode({{"client_id", pending->client_id},
                                                {"redirect_uri", google_sign_in::redirect_uri(pending->scheme)},
                                                {"code", *code},
                                                {"code_verifier", pending->verifier},
                                                {"grant_type", "authorization_code"}});
    auto answer = http::send(*s.http, http::Method::Post, s.config.google_token, std::nullopt,
                             http::Body{"application/x-www-form-urlencoded", Bytes(form.begin(), form.end())});
    if (!answer) return Err(model::AccountError{model::AccountError::Network{std::move(answer).error()}});
    if (answer->status < 200 || answer->status > 299) return Err(other(kUnverified));
    const auto google_token = read_token_answer(answer->body);
    if (!google_token) return Err(other(kUnverified));

    auto info = identity::sign_in_with_idp(*s.identity, model::SignInMethod::Google, *google_token, std::nullopt,
                                           forget_caches_of(s));
    if (!info) return info;
    {
        std::lock_guard lock(s.pending_google_mutex);
        s.pending_google.reset();
    }
    return info;
}

Result<std::string, model::AccountError> id_token_task(std::shared_ptr<AccountEngineState> state) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    return std::move(current.value().id_token);
}

}  // namespace orbenvaile::client::engine::account
