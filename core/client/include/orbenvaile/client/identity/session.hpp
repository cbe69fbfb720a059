// The one signed-in identity of an account engine, kept only in the secret store under
// "identity.session", and the sign-in time read from an ID token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/identity/sign_in_error.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client {

struct IdentitySession {
    std::string uid;
    std::optional<std::string> email;         // as the identity service reported it at sign-in
    std::optional<std::string> display_name;  // the same
    std::string id_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // ms since the Unix epoch

    bool operator==(const IdentitySession&) const = default;
};

namespace identity {

inline constexpr std::string_view kSessionItem = "identity.session";

// Compact JSON, members in the order uid, email, displayName, idToken, refreshToken, expiresAt.
std::string session_json(const IdentitySession& session);
// Strict: a repeated member, a missing or mistyped one, or trailing text reads as nothing.
std::optional<IdentitySession> read_session_json(std::string_view text);

// None when the item is absent, damaged, or the store fails (the failure is dropped).
std::optional<IdentitySession> load_session(engine::SecretStore& store);
Status<SignInError> save_session(engine::SecretStore& store, const IdentitySession& session);

// The token's "auth_time" in ms, without any signature check; none when it cannot be read.
std::optional<std::int64_t> read_auth_time(std::string_view id_token);

// The account as the application sees it: uid, e-mail and name from the session, and the
// sign-in time from its ID token.
model::AccountInfo account_info(const IdentitySession& session);

}  // namespace identity
}  // namespace orbenvaile::client
