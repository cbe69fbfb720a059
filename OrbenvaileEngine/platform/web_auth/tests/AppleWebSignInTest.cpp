#include "OrbenvaileEngine/platform/AppleWebSignIn.hpp"

#include <gtest/gtest.h>

namespace OrbenvaileEngine::platform {
namespace {

namespace apple = AppleWebSignIn;
const apple::Attempt attempt{"st-1", "raw-nonce"};

// The client and its return page are the installation's, as given.
TEST(AppleWebSignIn, AuthorizationAddress) {
    const std::string url =
        apple::authorizationURL(attempt, {"org.example.signin", "https://signin.example.org/apple/return"});
    const std::string nonce = apple::sha256Hex("raw-nonce");
    ASSERT_EQ(nonce.size(), 64u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(apple::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(url, std::string("https://appleid.apple.com/auth/authorize?client_id=org.example.signin") +
                       "&redirect_uri=https%3A%2F%2Fsignin.example.org%2Fapple%2Freturn" +
                       "&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=st-1" +
                       "&nonce=" + nonce);
    EXPECT_EQ(url.find("raw-nonce"), std::string::npos);
}

TEST(AppleWebSignIn, CallbackTable) {
    using F = apple::Failure;
    const struct {
        const char* url;
        std::optional<apple::Credential> credential;
        std::optional<F> failure;
    } cases[] = {
        {"orbenvaile-signin://apple?state=st-1&id_token=tok&code=c1", apple::Credential{"tok", "c1"}, {}},
        {"orbenvaile-signin://apple?state=st-1&id_token=tok", apple::Credential{"tok", std::nullopt}, {}},
        {"orbenvaile-signin://apple?state=st-1&id_token=tok&code=", apple::Credential{"tok", std::nullopt}, {}},
        {"orbenvaile-signin://apple?state=st-1&id_token=a%2Bb%3D", apple::Credential{"a+b=", std::nullopt}, {}},
        {"orbenvaile-signin://apple?state=st-1&state=other&id_token=tok", apple::Credential{"tok", std::nullopt}, {}},
        {"orbenvaile-signin://apple?state=other&state=st-1&id_token=tok", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://google?state=st-1&id_token=tok", {}, F::unexpectedCallback()},
        {"other-scheme://apple?state=st-1&id_token=tok", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?id_token=tok", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?state=&id_token=tok", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?state=st-0&id_token=tok", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?state=st-0&error=user_cancelled_authorize", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?state=st-1&code=c1", {}, F::unexpectedCallback()},
        {"orbenvaile-signin://apple?state=st-1&error=user_cancelled_authorize&id_token=tok", {},
         F::refused("user_cancelled_authorize")},
        {"orbenvaile-signin://apple?state=st-1&error=invalid_request", {}, F::refused("invalid_request")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            const auto credential = apple::credential(c.url, attempt);
            EXPECT_EQ(std::optional(credential), c.credential);
        } catch (const F& failure) {
            EXPECT_EQ(std::optional(failure), c.failure);
        }
    }
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
