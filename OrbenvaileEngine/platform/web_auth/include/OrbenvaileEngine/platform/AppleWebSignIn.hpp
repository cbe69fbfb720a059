// Sign in with Apple as a web flow: the address of Apple's authorisation page for one attempt,
// and the reading of the address the flow comes back with. Pure; any thread.
#pragma once

#include <optional>
#include <string>

namespace OrbenvaileEngine::platform::AppleWebSignIn {

// The identifier the product is registered under with Apple for web sign-in.
inline constexpr const char* clientID = "com.quellmark.orbenvaile.signin";
inline constexpr const char* callbackScheme = "orbenvaile-signin";
inline constexpr const char* authorizationPage = "https://appleid.apple.com/auth/authorize";
// The path of the product's web return page; its host is the installation's.
inline constexpr const char* returnPath = "/signin/apple/return";

// Who asks: the service id registered for web sign-in and the product's web return page (Apple
// posts its answer there, and the page sends the browser on to the callback scheme with the
// answer in the query).
struct Client {
    std::string id;
    std::string redirectURI;
    bool operator==(const Client&) const = default;
};

struct Attempt {
    std::string state;
    std::string rawNonce;
    bool operator==(const Attempt&) const = default;
};

struct Credential {
    std::string identityToken;
    std::optional<std::string> authorizationCode;
    bool operator==(const Credential&) const = default;
};

// What reading a callback can throw.
struct Failure {
    enum class Kind { refused, unexpectedCallback };
    Kind kind = Kind::unexpectedCallback;
    std::string text;  // Apple's error, with refused
    static Failure refused(std::string text) { return {Kind::refused, std::move(text)}; }
    static Failure unexpectedCallback() { return {Kind::unexpectedCallback, {}}; }
    bool operator==(const Failure&) const = default;
};

// Lower-case hexadecimal SHA-256 of the text's bytes.
std::string sha256Hex(const std::string& text);

std::string authorizationURL(const Attempt& attempt, const Client& client);
// Throws Failure.
Credential credential(const std::string& callbackURL, const Attempt& attempt);

}  // namespace OrbenvaileEngine::platform::AppleWebSignIn
