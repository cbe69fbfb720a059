#include "OrbenvaileEngine/platform/AppleWebSignIn.hpp"

#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"

#include <sodium.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace OrbenvaileEngine::platform::AppleWebSignIn {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// The pieces of "scheme://host/path?query#fragment" this reading needs.
struct Parts {
    std::string_view scheme;
    std::string_view host;
    std::optional<std::string_view> query;
};

std::optional<Parts> split(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Parts parts;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find('/'));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        parts.host = authority.substr(0, authority.find(':'));
    }
    return parts;
}

}  // namespace

std::string sha256Hex(const std::string& text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string authorizationURL(const Attempt& attempt, const Client& client) {
    const std::pair<const char*, std::string> items[] = {
        {"client_id", client.id}, {"redirect_uri", client.redirectURI}, {"response_type", "code id_token"},
        {"response_mode", "form_post"},    {"scope", "name email"},       {"state", attempt.state},
        {"nonce", sha256Hex(attempt.rawNonce)},
    };
    std::string url = authorizationPage;
    char separator = '?';
    for (const auto& [key, value] : items) {
        url.push_back(separator);
        url += key;
        url.push_back('=');
        url += percentEncode(value);
        separator = '&';
    }
    return url;
}

Credential credential(const std::string& callbackURL, const Attempt& attempt) {
    const auto parts = split(callbackURL);
    if (!parts || parts->scheme != callbackScheme || parts->host != "apple") throw Failure::unexpectedCallback();
    if (!parts->query) throw Failure::unexpectedCallback();
    // The state first: an answer meant for another attempt is never read further.
    const auto item = [&](std::string_view name) { return queryItem(callbackURL, name); };
    const auto state = item("state");
    if (!state || *state != attempt.state) throw Failure::unexpectedCallback();
    if (auto error = item("error")) throw Failure::refused(std::move(*error));
    auto token = item("id_token");
    if (!token) throw Failure::unexpectedCallback();
    return Credential{std::move(*token), item("code")};
}

}  // namespace OrbenvaileEngine::platform::AppleWebSignIn
