// Identity tokens as the identity service issues them: RS256 JWTs signed by key pairs made when
// the mint is made, and the public key set that lists them. The mint also makes tokens with any
// header, claims or signature, for the verifier's refusals.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbenvaile/standin/test_ca.hpp"

namespace orbenvaile::standin {

using Json = nlohmann::json;

std::string base64url(std::string_view bytes);

enum class Signature {
    Valid,     // RS256 by the named key
    OtherKey,  // RS256 by a key no key set lists
    Garbage,   // random bytes of the right length
    Empty,     // nothing after the last "."
};

class TokenMint {
public:
    TokenMint();

    // Adds a key pair; only served keys appear in the key set. Returns its kid.
    std::string add_key(bool served);
    void serve(const std::string& kid, bool served);
    std::string current_kid() const;
    // {"keys": [...]} of the served keys.
    Json key_set() const;

    // {"alg":"RS256","kid":<current>,"typ":"JWT"}
    Json default_header() const;
    // The claims of an ID token of this uid, issued at `now_s` for an hour, with auth_time = now_s.
    static Json id_claims(const std::string& issuer, const std::string& audience, const std::string& uid,
                          std::int64_t now_s);

    // header.claims.signature from JSON values; the signing key is the header's kid when it is a
    // known kid, else the current key.
    std::string mint(const Json& header, const Json& claims, Signature signature = Signature::Valid) const;
    // The same from exact texts, for byte-exact headers and claims.
    std::string mint_text(std::string_view header, std::string_view claims, Signature signature = Signature::Valid,
                          const std::string& kid = {}) const;

private:
    struct Key {
        std::string kid;
        PkeyPtr key;
        bool served = true;
    };
    const Key* find(const std::string& kid) const;

    mutable std::mutex mutex_;
    std::vector<Key> keys_;
    mutable PkeyPtr outsider_;
    int next_kid_ = 1;
};

}  // namespace orbenvaile::standin
