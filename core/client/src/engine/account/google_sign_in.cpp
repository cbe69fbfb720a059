#include "engine/account/google_sign_in.hpp"

#include <algorithm>
#include <vector>

#include "orbenvaile/client/google/query.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::client::engine::account::google_sign_in {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct CallbackParts {
    std::string scheme;  // lower case
    bool has_host = false;
    std::string path;
    std::string query;
};

// An absolute URL of a non-special scheme, read as a browser reads it: leading and trailing
// controls and spaces dropped, tabs and line breaks removed, the scheme lower-cased.
std::optional<CallbackParts> parse_callback(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string url;
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
    CallbackParts parts;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        parts.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    std::string_view rest = std::string_view(url).substr(colon + 1);
    rest = rest.substr(0, rest.find('#'));
    parts.has_host = rest.starts_with("//");
    const std::size_t question = rest.find('?');
    parts.path = std::string(rest.substr(0, question));
    if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
    return parts;
}

}  // namespace

bool client_id_usable(std::string_view id) {
    return id.size() >= kClientIdSuffix.size() && id.ends_with(kClientIdSuffix) &&
           id.find_first_of(" /") == std::string_view::npos;
}

std::string callback_scheme(std::string_view client_id) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = client_id.find('.', start);
        pieces.push_back(client_id.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string scheme;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it != pieces.rbegin()) scheme.push_back('.');
        scheme.append(*it);
    }
    return scheme;
}

std::string code_challenge(std::string_view verifier) {
    const crypto::Hash32 digest = crypto::sha256(as_bytes(verifier));
    return base64url_encode(digest);
}

std::string redirect_uri(std::string_view scheme) { return std::string(scheme) + ":" + std::string(kCallbackPath); }

std::string authorization_url(std::string_view authorization, const PendingGoogleSignIn& p) {
    const std::pair<const char*, std::string> pairs[] = {
        {"client_id", p.client_id},
        {"redirect_uri", redirect_uri(p.scheme)},
        {"response_type", "code"},
        {"scope", "openid email profile"},
        {"state", p.state},
        {"code_challenge", code_challenge(p.verifier)},
        {"code_challenge_method", "S256"},
    };
    std::string url(authorization);
    url.push_back('?');
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url.push_back('&');
        first = false;
        url += name;
        url.push_back('=');
        url += http::percent_encode(value);
    }
    return url;
}

std::optional<std::string> callback_code(std::string_view callback_url, const PendingGoogleSignIn& pending) {
    const auto parts = parse_callback(callback_url);
    if (!parts || parts->has_host || parts->path != kCallbackPath) return std::nullopt;
    std::string scheme = pending.scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (parts->scheme != scheme) return std::nullopt;
    const auto pairs = google::query_pairs(parts->query);
    const auto states = google::query_values(pairs, "state");
    if (states.size() != 1 || states[0] != pending.state) return std::nullopt;
    const auto codes = google::query_values(pairs, "code");
    if (codes.size() != 1 || codes[0].empty()) return std::nullopt;
    if (!google::query_values(pairs, "error").empty()) return std::nullopt;
    return codes[0];
}

}  // namespace orbenvaile::client::engine::account::google_sign_in
