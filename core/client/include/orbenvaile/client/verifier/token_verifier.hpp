// Checks the identity tokens that peers present: structure and header, claims against this
// project, and the RS256 signature against the identity service's published key set, which is
// fetched over HTTPS and cached for its Cache-Control lifetime.
#pragma once

#include <cstdint>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/client/identity/sign_in_error.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::crypto {
class RsaPublicKey;
}

namespace orbenvaile::client {

namespace http {
class Client;
}

namespace verifier {

inline constexpr std::size_t kMaxTokenBytes = 16384;
inline constexpr std::size_t kMaxKeySetBytes = 65536;
// A token naming a kid the cache lacks refetches the set at most this often.
inline constexpr std::int64_t kUnknownKidRefetchMs = 60'000;

struct Claims {
    std::string iss;
    std::string aud;
    std::string sub;
    std::int64_t exp = 0;
    std::int64_t iat = 0;
    std::int64_t auth_time = 0;
    std::optional<std::string> email;
    std::optional<bool> email_verified;
    bool has_firebase_tenant = false;
};

struct ParsedToken {
    std::string kid;
    Claims claims;
    std::string signing_input;  // the token up to its last "."
    std::string signature;      // the third part, as text
};

struct VerifiedToken {
    std::string uid;
    std::optional<std::string> email;
    bool email_verified = false;
    std::int64_t expires_at_ms = 0;
    bool operator==(const VerifiedToken&) const = default;
};

struct RsaKey {
    Bytes modulus;
    Bytes exponent;
    // Null when the RSA library refuses the key: tokens under it never verify.
    std::shared_ptr<const crypto::RsaPublicKey> parsed;
};

struct KeyCache {
    std::map<std::string, RsaKey> keys;
    std::int64_t expires_at_ms = 0;
    std::int64_t fetched_at_ms = std::numeric_limits<std::int64_t>::min();  // long ago: the first verification fetches
};

struct Settings {
    std::string key_set_url;
    std::string issuer;    // the token issuer's prefix followed by the project id
    std::string audience;  // the project id
};

class TokenVerifier {
public:
    using Clock = std::function<std::int64_t()>;

    // The clock defaults to the wall clock in ms; tests fix it.
    TokenVerifier(Settings settings, std::shared_ptr<http::Client> http, Clock clock = {});

    const Settings& settings() const { return settings_; }
    http::Client& http() const { return *http_; }
    std::int64_t now() const { return clock_(); }

    std::mutex& cache_mutex() const { return mutex_; }
    KeyCache& cache() { return cache_; }  // guarded by cache_mutex()

private:
    Settings settings_;
    std::shared_ptr<http::Client> http_;
    Clock clock_;
    mutable std::mutex mutex_;
    KeyCache cache_;
};

// Strict base64url: non-empty, A-Z a-z 0-9 - _ only, no padding, zero spare bits.
Result<Bytes, SignInError> decode_base64url(std::string_view text);
// Structure and header only; no clock, no key.
Result<ParsedToken, SignInError> check_token(std::string_view token);
// Unverified for anything wrong with the token; NotConfigured when the key set cannot be used.
Result<VerifiedToken, SignInError> verify_id_token(TokenVerifier& verifier, std::string_view token);

// The lifetime in seconds that the key-set answer's Cache-Control and Age give, or none.
std::optional<std::int64_t> key_set_lifetime(std::optional<std::string_view> cache_control,
                                             std::optional<std::string_view> age);

}  // namespace verifier
}  // namespace orbenvaile::client
