// The pure steps of the Google sign-in with PKCE: the client id's check, the callback scheme
// and challenge derived from it, the authorisation page's address, and the check of the address
// the browser came back with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace orbenvaile::client::engine::account::google_sign_in {

// The suffix every OAuth client id of the provider carries.
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";
inline constexpr std::string_view kCallbackPath = "/oauth2redirect";

bool client_id_usable(std::string_view client_id);
// The client id's labels in reverse order ("123.apps.x.com" gives "com.x.apps.123").
std::string callback_scheme(std::string_view client_id);
// base64url of SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);
std::string redirect_uri(std::string_view scheme);
std::string authorization_url(std::string_view authorization, const PendingGoogleSignIn& pending);
// The code of a callback that passes every check against the pending sign-in; none otherwise.
std::optional<std::string> callback_code(std::string_view callback_url, const PendingGoogleSignIn& pending);

}  // namespace orbenvaile::client::engine::account::google_sign_in
