// The sign-in sheets: the provider's page in the browser, its callback back through the web
// authenticator, and the credential the facade signs in with. Main executor only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "OrbenvaileEngine/platform/AppleWebSignIn.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"

namespace Orbenvaile {

namespace live {
class LiveAccount;
}

class LiveSignInSheets final : public SignInProviding {
public:
    static constexpr const char* couldNotOpen = "The sign-in window could not open.";
    static constexpr const char* appleUnfinished = "Sign in with Apple did not finish.";
    static constexpr const char* googleUnfinished = "Google sign-in did not finish.";
    static constexpr const char* appleUnexpected = "Sign in with Apple sent back something unexpected.";
    static constexpr const char* googleUnavailable = "Google sign-in is not available in this build yet.";
    static constexpr const char* appleUnavailable = "Sign in with Apple is not available in this build yet.";

    // The ways of signing in this installation's backend settings set up. Without a backend
    // neither is. Sign in with Apple needs the return page the settings name, on its fixed path,
    // and asks as the product's service id unless they name another.
    struct Providers {
        bool backend = false;
        std::optional<OrbenvaileEngine::platform::AppleWebSignIn::Client> apple;
        bool google = false;
        static Providers of(const LiveConfig& config);
    };

    struct GoogleStart {
        std::string url;
        std::string callbackScheme;
    };
    // Starts a Google sign-in; throws CoreError (or the engine's error).
    using StartGoogle = std::function<GoogleStart()>;
    // Google sign-in as the account side starts it; `account` outlives the sheets.
    static StartGoogle startingWith(live::LiveAccount& account);
    // `random` fills its buffer from a secure source; tests may replace it.
    using RandomFill = std::function<void(unsigned char*, std::size_t)>;

    LiveSignInSheets(OrbenvaileEngine::platform::WebAuthenticator& web, StartGoogle googleStart, Providers providers,
                     RandomFill random = {});

    dispatch::Async<SignInCredential> signInWithApple() override;
    dispatch::Async<SignInCredential> signInWithGoogle() override;
    // The callback address of one attempt; throws CoreError.
    dispatch::Async<std::string> webAuthentication(std::string url, std::string callbackScheme, std::string unfinished);
    // 43 characters of base64url over 32 random bytes.
    std::string randomNonce() const;

private:
    OrbenvaileEngine::platform::WebAuthenticator& web_;
    StartGoogle googleStart_;
    Providers providers_;
    RandomFill random_;
};

}  // namespace Orbenvaile
