#include "orbenvaile/client/verifier/token_verifier.hpp"


#include "identity/strict_json.hpp"
#include "orbenvaile/client/directory/names.hpp"
#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/client/identity/numbers.hpp"
#include "orbenvaile/crypto/rsa.hpp"

namespace orbenvaile::client::verifier {

using strict_json::Member;
using wire::json::JsonReader;

namespace {

SignInError unverified() { return SignInError::unverified(); }
SignInError not_configured() { return SignInError::not_configured(); }

// A member that may be null (then absent) or a text.
Member optional_text(JsonReader& r, std::optional<std::string>& out) {
    return strict_json::read_optional_string(r, out) ? Member::Read : Member::Fail;
}

// A required text member: null counts as absent.
Member required_text(JsonReader& r, std::optional<std::string>& out) { return optional_text(r, out); }

Member optional_i64(JsonReader& r, std::optional<std::int64_t>& out) {
    if (strict_json::take_null(r)) return Member::Read;
    std::int64_t v = 0;
    if (!strict_json::read_i64(r, v)) return Member::Fail;
    out = v;
    return Member::Read;
}

// Any value; present unless it is null.
Member any_value(JsonReader& r, bool& present) {
    if (strict_json::take_null(r)) return Member::Read;
    if (!r.skip_value()) return Member::Fail;
    present = true;
    return Member::Read;
}

struct Header {
    std::optional<std::string> alg, kid;
    bool crit = false, b64 = false;
};

bool read_header(std::string_view text, Header& h) {
    return strict_json::read_document(text, [&](const std::string& name, JsonReader& r) {
        if (name == "alg") return required_text(r, h.alg);
        if (name == "kid") return required_text(r, h.kid);
        if (name == "crit") return any_value(r, h.crit);
        if (name == "b64") return any_value(r, h.b64);
        return Member::Skip;
    });
}

bool read_firebase(JsonReader& r, bool& has_tenant) {
    if (strict_json::take_null(r)) return true;
    std::optional<std::string> tenant;
    const bool ok = strict_json::read_object(r, [&](const std::string& name, JsonReader& inner) {
        if (name == "tenant") return optional_text(inner, tenant);
        return Member::Skip;
    });
    has_tenant = tenant.has_value();
    return ok;
}

bool read_claims(std::string_view text, Claims& c) {
    std::optional<std::string> iss, aud, sub;
    std::optional<std::int64_t> exp, iat, auth_time;
    const bool ok = strict_json::read_document(text, [&](const std::string& name, JsonReader& r) {
        if (name == "iss") return required_text(r, iss);
        if (name == "aud") return required_text(r, aud);
        if (name == "sub") return required_text(r, sub);
        if (name == "exp") return optional_i64(r, exp);
        if (name == "iat") return optional_i64(r, iat);
        if (name == "auth_time") return optional_i64(r, auth_time);
        if (name == "email") return optional_text(r, c.email);
        if (name == "email_verified") {
            if (strict_json::take_null(r)) return Member::Read;
            bool b = false;
            if (!r.read_bool(b)) return Member::Fail;
            c.email_verified = b;
            return Member::Read;
        }
        if (name == "firebase") return read_firebase(r, c.has_firebase_tenant) ? Member::Read : Member::Fail;
        return Member::Skip;
    });
    if (!ok || !iss || !aud || !sub || !exp || !iat || !auth_time) return false;
    c.iss = std::move(*iss);
    c.aud = std::move(*aud);
    c.sub = std::move(*sub);
    c.exp = *exp;
    c.iat = *iat;
    c.auth_time = *auth_time;
    return true;
}

bool is_base64url_text(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Checks of the claims against this project and the clock; no leeway anywhere.
bool claims_hold(const Claims& c, const Settings& s, std::int64_t now_ms) {
    if (c.iss != s.issuer || c.aud != s.audience) return false;
    if (c.sub.empty() || count_chars(c.sub) > 128) return false;
    if (saturating_mul(c.exp, 1000) <= now_ms) return false;
    const std::int64_t now_s = floor_div(now_ms, 1000);
    return c.iat <= now_s && c.auth_time <= now_s && c.iat >= 0 && c.auth_time >= 0 && c.exp > c.iat &&
           c.auth_time <= c.iat && !c.has_firebase_tenant;
}

struct Jwk {
    std::optional<std::string> kid, kty, n, e, alg;
};

bool read_key_set(std::string_view text, std::vector<Jwk>& keys) {
    bool have_keys = false;
    const bool ok = strict_json::read_document(text, [&](const std::string& name, JsonReader& r) {
        if (name != "keys") return Member::Skip;
        if (strict_json::take_null(r)) return Member::Read;
        if (!r.consume('[') || !r.enter()) return Member::Fail;
        have_keys = true;
        if (r.consume(']')) {
            r.leave();
            return Member::Read;
        }
        for (;;) {
            Jwk k;
            const bool read = strict_json::read_object(r, [&](const std::string& field, JsonReader& inner) {
                if (field == "kid") return required_text(inner, k.kid);
                if (field == "kty") return required_text(inner, k.kty);
                if (field == "n") return required_text(inner, k.n);
                if (field == "e") return required_text(inner, k.e);
                if (field == "alg") return optional_text(inner, k.alg);
                return Member::Skip;
            });
            if (!read || !k.kid || !k.kty || !k.n || !k.e) return Member::Fail;
            keys.push_back(std::move(k));
            if (r.consume(',')) continue;
            if (r.consume(']')) break;
            return Member::Fail;
        }
        r.leave();
        return Member::Read;
    });
    return ok && have_keys;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

Status<SignInError> fetch_keys(TokenVerifier& v) {
    auto out = http::send(v.http(), http::Method::Get, v.settings().key_set_url, std::nullopt, std::nullopt);
    if (!out.ok()) return Err(not_configured());
    const http::Answer& answer = out.value();
    if (answer.status != 200 || answer.body.size() > kMaxKeySetBytes) return Err(not_configured());
    std::vector<Jwk> jwks;
    if (!read_key_set(as_text(answer.body), jwks)) return Err(not_configured());
    std::map<std::string, RsaKey> keys;
    for (const Jwk& k : jwks) {
        if (*k.kty != "RSA" || (k.alg && *k.alg != "RS256")) continue;
        auto n = decode_base64url(*k.n);
        auto e = decode_base64url(*k.e);
        if (!n.ok() || !e.ok()) return Err(not_configured());
        RsaKey key{std::move(n).value(), std::move(e).value(), nullptr};
        if (auto parsed = crypto::RsaPublicKey::from_components(key.modulus, key.exponent))
            key.parsed = std::make_shared<const crypto::RsaPublicKey>(std::move(*parsed));
        keys.insert_or_assign(*k.kid, std::move(key));
    }
    const auto lifetime = key_set_lifetime(answer.headers.get("Cache-Control"), answer.headers.get("Age"));
    if (!lifetime) return Err(not_configured());
    const std::int64_t t = v.now();
    std::lock_guard lock(v.cache_mutex());
    KeyCache& cache = v.cache();
    cache.keys = std::move(keys);
    cache.expires_at_ms = saturating_add(t, saturating_mul(*lifetime, 1000));
    cache.fetched_at_ms = t;
    return Ok{};
}

}  // namespace

TokenVerifier::TokenVerifier(Settings settings, std::shared_ptr<http::Client> http, Clock clock)
    : settings_(std::move(settings)), http_(std::move(http)),
      clock_(clock ? std::move(clock) : Clock([] { return now_ms(); })) {}

Result<Bytes, SignInError> decode_base64url(std::string_view text) {
    if (text.empty()) return Err(unverified());
    auto bytes = base64url_decode(text);
    if (!bytes) return Err(unverified());
    return std::move(*bytes);
}

Result<ParsedToken, SignInError> check_token(std::string_view token) {
    if (token.size() > kMaxTokenBytes) return Err(unverified());
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return Err(unverified());
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return Err(unverified());
    const std::string_view header_part = token.substr(0, first);
    const std::string_view payload_part = token.substr(first + 1, second - first - 1);
    const std::string_view signature_part = token.substr(second + 1);

    if (!is_base64url_text(header_part)) return Err(unverified());
    const auto header_bytes = decode_base64url(header_part);
    Header header;
    if (!header_bytes.ok() || !read_header(as_text(header_bytes.value()), header)) return Err(unverified());

    if (!is_base64url_text(payload_part)) return Err(unverified());
    const auto payload_bytes = decode_base64url(payload_part);
    ParsedToken parsed;
    if (!payload_bytes.ok() || !read_claims(as_text(payload_bytes.value()), parsed.claims)) return Err(unverified());

    if (!decode_base64url(signature_part).ok()) return Err(unverified());

    if (!header.alg || *header.alg != "RS256" || !header.kid || header.kid->empty() || header.kid->size() > 128 ||
        header.crit || header.b64)
        return Err(unverified());
    parsed.kid = std::move(*header.kid);
    parsed.signing_input = std::string(token.substr(0, second));
    parsed.signature = std::string(signature_part);
    return parsed;
}

std::optional<std::int64_t> key_set_lifetime(std::optional<std::string_view> cache_control,
                                             std::optional<std::string_view> age_header) {
    std::int64_t max_age = 0;
    if (cache_control) {
        std::string_view rest = *cache_control;
        while (true) {
            const std::size_t comma = rest.find(',');
            const std::string_view directive = trim(rest.substr(0, comma));
            const std::size_t eq = directive.find('=');
            if (eq != std::string_view::npos && http::equal_ignoring_case(directive.substr(0, eq), "max-age")) {
                if (const auto value = parse_integer_text(directive.substr(eq + 1))) {
                    max_age = *value;
                    break;
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::int64_t age = 0;
    if (age_header) {
        const auto value = parse_integer_text(*age_header);
        if (!value || *value < 0) return std::nullopt;
        age = *value;
    }
    const std::int64_t lifetime = saturating_add(max_age, -age);
    if (lifetime <= 0) return std::nullopt;
    return lifetime;
}

Result<VerifiedToken, SignInError> verify_id_token(TokenVerifier& v, std::string_view token) {
    auto parsed = check_token(token);
    if (!parsed.ok()) return Err(parsed.error());
    const ParsedToken& p = parsed.value();
    if (!claims_hold(p.claims, v.settings(), v.now())) return Err(unverified());
    VerifiedToken verified{p.claims.sub, p.claims.email, p.claims.email_verified.value_or(false),
                           saturating_mul(p.claims.exp, 1000)};

    bool fetch = false;
    {
        std::lock_guard lock(v.cache_mutex());
        const std::int64_t now = v.now();
        const KeyCache& cache = v.cache();
        const bool fresh = cache.expires_at_ms > now;
        if (!fresh) {
            fetch = true;
        } else if (cache.keys.empty() || !cache.keys.count(p.kid)) {
            std::int64_t since = 0;
            const bool long_ago = __builtin_sub_overflow(now, cache.fetched_at_ms, &since);
            fetch = long_ago || since >= kUnknownKidRefetchMs;
        }
    }
    // Never across the network wait: two verifications may both fetch; the later store wins.
    if (fetch) {
        if (auto fetched = fetch_keys(v); !fetched.ok()) return Err(fetched.error());
    }
    {
        std::lock_guard lock(v.cache_mutex());
        const KeyCache& cache = v.cache();
        const auto key = cache.keys.find(p.kid);
        if (key == cache.keys.end() || cache.expires_at_ms <= v.now() || !key->second.parsed)
            return Err(unverified());
        const auto signature = decode_base64url(p.signature);
        if (!signature.ok() || !key->second.parsed->verify_sha256(as_bytes(p.signing_input), signature.value()))
            return Err(unverified());
    }
    if (verified.expires_at_ms <= v.now()) return Err(unverified());
    return verified;
}

}  // namespace orbenvaile::client::verifier
