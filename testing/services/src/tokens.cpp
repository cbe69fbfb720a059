#include "orbenvaile/standin/tokens.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace orbenvaile::standin {
namespace {

PkeyPtr make_rsa() {
    PkeyPtr key(EVP_RSA_gen(2048));
    if (!key) throw std::runtime_error("token mint: RSA key generation failed");
    return key;
}

std::string bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

std::string rs256(EVP_PKEY* key, std::string_view input) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    std::string sig;
    if (EVP_DigestSignInit_ex(md, &pctx, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestSign(md, nullptr, &len, data, input.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len, data, input.size()) != 1) sig.clear();
        sig.resize(len);
    }
    EVP_MD_CTX_free(md);
    if (sig.empty()) throw std::runtime_error("token mint: signing failed");
    return sig;
}

}  // namespace

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

TokenMint::TokenMint() { add_key(true); }

std::string TokenMint::add_key(bool served) {
    PkeyPtr key = make_rsa();
    std::lock_guard lock(mutex_);
    Key k;
    k.kid = "standin-key-" + std::to_string(next_kid_++);
    k.key = std::move(key);
    k.served = served;
    keys_.push_back(std::move(k));
    return keys_.back().kid;
}

void TokenMint::serve(const std::string& kid, bool served) {
    std::lock_guard lock(mutex_);
    for (Key& k : keys_) {
        if (k.kid == kid) k.served = served;
    }
}

std::string TokenMint::current_kid() const {
    std::lock_guard lock(mutex_);
    return keys_.front().kid;
}

const TokenMint::Key* TokenMint::find(const std::string& kid) const {
    for (const Key& k : keys_) {
        if (k.kid == kid) return &k;
    }
    return nullptr;
}

Json TokenMint::key_set() const {
    std::lock_guard lock(mutex_);
    Json keys = Json::array();
    for (const Key& k : keys_) {
        if (!k.served) continue;
        keys.push_back({{"kid", k.kid},
                        {"kty", "RSA"},
                        {"alg", "RS256"},
                        {"use", "sig"},
                        {"n", base64url(bn_param(k.key.get(), OSSL_PKEY_PARAM_RSA_N))},
                        {"e", base64url(bn_param(k.key.get(), OSSL_PKEY_PARAM_RSA_E))}});
    }
    return Json{{"keys", keys}};
}

Json TokenMint::default_header() const { return Json{{"alg", "RS256"}, {"kid", current_kid()}, {"typ", "JWT"}}; }

Json TokenMint::id_claims(const std::string& issuer, const std::string& audience, const std::string& uid,
                          std::int64_t now_s) {
    return Json{{"iss", issuer},
                {"aud", audience},
                {"sub", uid},
                {"user_id", uid},
                {"iat", now_s},
                {"auth_time", now_s},
                {"exp", now_s + 3600},
                {"firebase", Json{{"sign_in_provider", "google.com"}}}};
}

std::string TokenMint::mint(const Json& header, const Json& claims, Signature signature) const {
    std::string kid;
    if (header.is_object() && header.contains("kid") && header["kid"].is_string()) kid = header["kid"].get<std::string>();
    return mint_text(header.dump(), claims.dump(), signature, kid);
}

std::string TokenMint::mint_text(std::string_view header, std::string_view claims, Signature signature,
                                 const std::string& kid) const {
    const std::string input = base64url(header) + "." + base64url(claims);
    std::string sig;
    {
        std::lock_guard lock(mutex_);
        const Key* key = find(kid);
        if (!key) key = &keys_.front();
        switch (signature) {
            case Signature::Valid: sig = rs256(key->key.get(), input); break;
            case Signature::OtherKey:
                if (!outsider_) outsider_ = make_rsa();  // made on first use: key generation is slow
                sig = rs256(outsider_.get(), input);
                break;
            case Signature::Garbage:
                sig.resize(256);
                RAND_bytes(reinterpret_cast<unsigned char*>(sig.data()), 256);
                break;
            case Signature::Empty: break;
        }
    }
    return input + "." + base64url(sig);
}

}  // namespace orbenvaile::standin
