#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"

#include <sodium.h>

#include <array>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"

namespace Orbenvaile {

namespace platform = OrbenvaileEngine::platform;
namespace apple = OrbenvaileEngine::platform::AppleWebSignIn;

LiveSignInSheets::Providers LiveSignInSheets::Providers::of(const LiveConfig& config) {
    Providers out;
    out.backend = config.hasBackend();
    if (config.hasAppleSignIn())
        out.apple = apple::Client{config.appleClientID.empty() ? std::string(apple::clientID) : config.appleClientID,
                                  *config.appleRedirectURI};
    out.google = config.hasGoogleSignIn();
    return out;
}

LiveSignInSheets::LiveSignInSheets(platform::WebAuthenticator& web, StartGoogle googleStart, Providers providers,
                                   RandomFill random)
    : web_(web), googleStart_(std::move(googleStart)), providers_(std::move(providers)), random_(std::move(random)) {
    if (!random_) random_ = [](unsigned char* bytes, std::size_t size) { randombytes_buf(bytes, size); };
}

LiveSignInSheets::StartGoogle LiveSignInSheets::startingWith(live::LiveAccount& account) {
    return [&account] {
        auto start = account.googleSignInStart();
        return GoogleStart{std::move(start.url), std::move(start.callbackScheme)};
    };
}

std::string LiveSignInSheets::randomNonce() const {
    std::array<unsigned char, 32> bytes{};
    random_(bytes.data(), bytes.size());
    std::array<char, 64> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return std::string(text.data());
}

dispatch::Async<std::string> LiveSignInSheets::webAuthentication(std::string url, std::string callbackScheme,
                                                                 std::string unfinished) {
    // Only the authenticator holds the answer: should it drop the attempt unanswered, the wait
    // ends as abandoned instead of hanging.
    dispatch::Deferred<std::string> answer;
    auto waiting = answer.wait();
    web_.start(url, callbackScheme, [answer = std::move(answer)](platform::WebAuthResult result) mutable {
        if (auto* address = std::get_if<std::string>(&result)) {
            answer.resolve(std::move(*address));
            return;
        }
        const auto failure = std::get<platform::WebAuthFailure>(result);
        answer.fail(std::make_exception_ptr(failure.kind == platform::WebAuthFailure::Kind::cancelled
                                                ? CoreError::cancelled()
                                                : CoreError::other(couldNotOpen)));
    });
    try {
        co_return co_await waiting;
    } catch (const dispatch::AbandonedError&) {
        // The authenticator went away without an answer.
        throw CoreError::other(unfinished);
    }
}

dispatch::Async<SignInCredential> LiveSignInSheets::signInWithApple() {
    // Refused before any page opens: without a backend, or without a return page where Google
    // cannot sign in either, sign-in is not set up, as the screen already says; without a return
    // page alone, Apple's answer would have nowhere to go.
    if (!providers_.backend || (!providers_.apple && !providers_.google))
        throw CoreError::notAllowed(live::LiveAccount::notSetUp);
    if (!providers_.apple) throw CoreError::notAllowed(appleUnavailable);
    const apple::Client client = *providers_.apple;
    const apple::Attempt attempt{randomNonce(), randomNonce()};
    const std::string callback =
        co_await webAuthentication(apple::authorizationURL(attempt, client), apple::callbackScheme, appleUnfinished);
    apple::Credential credential;
    try {
        credential = apple::credential(callback, attempt);
    } catch (const apple::Failure& failure) {
        if (failure.kind == apple::Failure::Kind::unexpectedCallback) throw CoreError::other(appleUnexpected);
        if (failure.text == "user_cancelled_authorize") throw CoreError::cancelled();
        throw CoreError::other("Sign in with Apple did not work (" + failure.text + ").");
    }
    SignInCredential out;
    out.provider = SignInProvider::apple;
    out.idToken = std::move(credential.identityToken);
    out.nonce = attempt.rawNonce;
    out.authorizationCode = std::move(credential.authorizationCode);
    out.appleClientID = client.id;
    co_return out;
}

dispatch::Async<SignInCredential> LiveSignInSheets::signInWithGoogle() {
    // Without a backend there is no Google sign-in either: refused in its own words, nothing opened.
    if (!providers_.backend || !providers_.google) throw CoreError::notAllowed(googleUnavailable);
    const GoogleStart start = googleStart_();
    std::string callback = co_await webAuthentication(start.url, start.callbackScheme, googleUnfinished);
    SignInCredential out;
    out.provider = SignInProvider::google;
    out.callbackURL = std::move(callback);
    co_return out;
}

}  // namespace Orbenvaile
