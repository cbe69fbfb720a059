// The identity service's sign-in and the token service's renewal. The session lives only in the
// secret store; this client keeps nothing of it in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/identity/sign_in_error.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client {

namespace http {
class Client;
}

namespace identity {

struct Settings {
    std::string api_key;  // empty: sign-in is not configured
    std::string project_number;
    std::string google_redirect_uri;
    std::string identity_toolkit;  // base address of the identity service
    std::string secure_token;      // base address of the token service
};

// A session renewed at or before this long ahead of its expiry.
inline constexpr std::int64_t kRenewAheadMs = 300'000;

class IdentityClient {
public:
    using Clock = std::function<std::int64_t()>;

    // The clock defaults to the wall clock; tests fix it.
    IdentityClient(Settings settings, std::shared_ptr<http::Client> http, std::shared_ptr<engine::SecretStore> secrets,
                   Clock clock = {});

    const Settings& settings() const { return settings_; }
    http::Client& http() const { return *http_; }
    engine::SecretStore& secrets() const { return *secrets_; }
    std::int64_t now() const { return clock_(); }

    // Held around each load-compare-save or delete of the stored session, never across a
    // request, so that a renewal that ends late cannot write back a session that was signed
    // out or replaced meanwhile. The secret store is called under it: the store never calls back.
    std::mutex& session_mutex() const { return session_mutex_; }

private:
    Settings settings_;
    std::shared_ptr<http::Client> http_;
    std::shared_ptr<engine::SecretStore> secrets_;
    Clock clock_;
    mutable std::mutex session_mutex_;
};

// POST of a body to endpoint + path + "?key=<api key>": the body of a 2xx answer, or the
// refusal code read from the service's {"error":{"message":...}}.
Result<Bytes, SignInError> call_toolkit(const IdentityClient& client, std::string_view endpoint,
                                        std::string_view path, std::string_view content_type, Bytes body);

// The text at "error" / "message" of an answer body, if any.
std::optional<std::string> error_message(ByteView body);

// Exchanges a provider's ID token for a session, stores it, and has the engine forget what it
// kept of the previous account (`forget_previous`, run only once the session is stored).
Result<model::AccountInfo, model::AccountError> sign_in_with_idp(const IdentityClient& client,
                                                                 model::SignInMethod method,
                                                                 std::string_view provider_token,
                                                                 std::optional<std::string_view> nonce,
                                                                 const std::function<void()>& forget_previous);

// The stored session, renewed first when it expires within kRenewAheadMs; none when nobody is
// signed in. A failed renewal leaves the stored session as it was. The renewed session is saved
// only while the store still holds the uid and refresh token it renewed; otherwise (signed out,
// or another sign-in meanwhile) it is handed back unsaved.
Result<std::optional<IdentitySession>, SignInError> refresh_id_token(const IdentityClient& client);

// Removes the stored session (sign-out).
Status<model::PlatformError> delete_session(const IdentityClient& client);
// Removes the stored session only while it belongs to `uid` (after that account is deleted).
Status<model::PlatformError> delete_session_of(const IdentityClient& client, std::string_view uid);

}  // namespace identity
}  // namespace orbenvaile::client
