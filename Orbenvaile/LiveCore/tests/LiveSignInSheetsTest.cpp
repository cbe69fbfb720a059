#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "AccountFixture.hpp"
#include "AsyncRun.hpp"
#include "OrbenvaileEngine/platform/AppleWebSignIn.hpp"
#include "OrbenvaileEngine/platform/FakeUrlOpener.hpp"

namespace Orbenvaile {
namespace {

using testing::start;
namespace platform = OrbenvaileEngine::platform;

const LiveSignInSheets::Providers both{true, platform::AppleWebSignIn::Client{"org.example.signin", "https://example.org/apple"},
                                       true};

struct Sheets {
    explicit Sheets(LiveSignInSheets::Providers providers = both) : providers(std::move(providers)) {}
    platform::FakeUrlOpener opener;
    platform::BrowserWebAuthenticator web{opener};
    int googleStarts = 0;
    LiveSignInSheets::Providers providers;
    LiveSignInSheets sheets{web,
                            [this] {
                                ++googleStarts;
                                return LiveSignInSheets::GoogleStart{"https://accounts.example/o/oauth2/auth?x=1",
                                                                     "com.googleusercontent.apps.123"};
                            },
                            providers};
};

// The query value of `name` in the address the browser was asked to open.
std::string queryValue(const std::string& url, const std::string& name) {
    const auto at = url.find("&" + name + "=");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 2;
    return url.substr(from, url.find('&', from) - from);
}

// A way the backend settings do not set up is refused at once, before any page opens; without a
// backend both say sign-in is not set up, as the screen does.
TEST(LiveSignInSheets, WaysNotSetUpAreRefusedBeforeAnyPageOpens) {
    const platform::AppleWebSignIn::Client apple{"org.example.signin", "https://example.org/apple"};
    const std::string notSetUp = "Sign-in is not set up in this build of Orbenvaile yet.";
    const struct {
        const char* name;
        LiveSignInSheets::Providers providers;
        std::optional<std::string> appleRefusal;
        std::optional<std::string> googleRefusal;
    } cases[] = {
        {"no backend", {}, notSetUp, notSetUp},
        {"no backend, clients named", {false, apple, true}, notSetUp, notSetUp},
        {"no Apple client", {true, std::nullopt, true}, "Sign in with Apple is not available in this build yet.", {}},
        {"no Google client", {true, apple, false}, {}, "Google sign-in is not available in this build yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheets s(c.providers);
        auto a = start(s.sheets.signInWithApple());
        if (c.appleRefusal) {
            ASSERT_TRUE(a->error);
            EXPECT_EQ(*a->error, CoreError::notAllowed(*c.appleRefusal));
            EXPECT_TRUE(s.opener.opened.empty());
        } else {
            EXPECT_EQ(s.opener.opened.size(), 1u);
        }
        s.opener.opened.clear();
        auto g = start(s.sheets.signInWithGoogle());
        if (c.googleRefusal) {
            ASSERT_TRUE(g->error);
            EXPECT_EQ(*g->error, CoreError::notAllowed(*c.googleRefusal));
            EXPECT_TRUE(s.opener.opened.empty());
            EXPECT_EQ(s.googleStarts, 0);
        } else {
            EXPECT_EQ(s.googleStarts, 1);
        }
    }
}

// The ways of signing in follow the settings file alone.
TEST(LiveSignInSheets, ProvidersComeFromTheBackendSettings) {
    using P = LiveSignInSheets::Providers;
    const auto of = [](const std::string& json) {
        const P p = P::of(LiveConfig::parse(json));
        return std::tuple(p.backend, p.apple, p.google);
    };
    EXPECT_EQ(of("{}"), std::tuple(false, std::optional<platform::AppleWebSignIn::Client>(), false));
    const auto full = testing::fullConfig();
    const P p = P::of(full);
    EXPECT_TRUE(p.backend && p.google);
    EXPECT_EQ(p.apple, (platform::AppleWebSignIn::Client{"org.example.signin", "https://example.org/apple"}));
}

TEST(LiveSignInSheets, RandomNonces) {
    Sheets s;
    const std::string a = s.sheets.randomNonce();
    const std::string b = s.sheets.randomNonce();
    EXPECT_NE(a, b);
    for (const auto& n : {a, b}) {
        ASSERT_EQ(n.size(), 43u);
        EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(LiveSignInSheets, AppleSignInGivesTheCredential) {
    Sheets s;
    auto out = start(s.sheets.signInWithApple());
    ASSERT_EQ(s.opener.opened.size(), 1u);
    const std::string url = s.opener.opened[0].url;
    const std::string state = queryValue(url, "state");
    ASSERT_EQ(state.size(), 43u);
    EXPECT_FALSE(out->done());
    EXPECT_FALSE(s.web.deliver("orbenvaile://call/x"));  // not the awaited scheme
    EXPECT_TRUE(s.web.deliver("orbenvaile-signin://apple?state=" + state + "&id_token=tok&code=c1"));
    ASSERT_TRUE(out->value) << (out->error ? out->error->message() : "");
    const SignInCredential& c = *out->value;
    EXPECT_EQ(c.provider, SignInProvider::apple);
    EXPECT_EQ(c.idToken, "tok");
    EXPECT_EQ(c.authorizationCode, "c1");
    EXPECT_EQ(c.appleClientID, "org.example.signin");
    EXPECT_EQ(queryValue(url, "redirect_uri"), "https%3A%2F%2Fexample.org%2Fapple");
    EXPECT_FALSE(c.callbackURL);
    ASSERT_TRUE(c.nonce);
    EXPECT_EQ(queryValue(url, "nonce"), platform::AppleWebSignIn::sha256Hex(*c.nonce));
}

TEST(LiveSignInSheets, AppleFailureTable) {
    const struct {
        std::string query;  // after the attempt's own state
        CoreError error;
    } cases[] = {
        {"&error=user_cancelled_authorize&id_token=t", CoreError::cancelled()},
        {"&error=invalid_client", CoreError::other("Sign in with Apple did not work (invalid_client).")},
        {"&code=c", CoreError::other("Sign in with Apple sent back something unexpected.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Sheets s;
        auto out = start(s.sheets.signInWithApple());
        const std::string state = queryValue(s.opener.opened.at(0).url, "state");
        ASSERT_TRUE(s.web.deliver("orbenvaile-signin://apple?state=" + state + c.query));
        ASSERT_TRUE(out->error);
        EXPECT_EQ(*out->error, c.error);
    }
}

// A callback another page opened (an earlier attempt's state, or a forged one) is dropped: the
// person's own answer still signs in.
TEST(LiveSignInSheets, ACallbackOfAnotherStateLeavesTheSignInWaitingForItsOwn) {
    Sheets s;
    auto out = start(s.sheets.signInWithApple());
    const std::string state = queryValue(s.opener.opened.at(0).url, "state");
    EXPECT_TRUE(s.web.deliver("orbenvaile-signin://apple?state=an-earlier-one&id_token=forged"));
    EXPECT_FALSE(out->done());
    EXPECT_TRUE(s.web.deliver("orbenvaile-signin://apple?state=" + state + "&id_token=tok"));
    ASSERT_TRUE(out->value) << (out->error ? out->error->message() : "");
    EXPECT_EQ(out->value->idToken, "tok");
}

TEST(LiveSignInSheets, WindowFailuresAndCancellation) {
    Sheets s;
    auto first = start(s.sheets.signInWithApple());
    auto second = start(s.sheets.signInWithGoogle());  // a new attempt cancels the first
    ASSERT_TRUE(first->error);
    EXPECT_EQ(*first->error, CoreError::cancelled());
    s.opener.answer(1, false);
    ASSERT_TRUE(second->error);
    EXPECT_EQ(*second->error, CoreError::other("The sign-in window could not open."));

    // An authenticator that drops the attempt without answering.
    struct Dropping final : platform::WebAuthenticator {
        void start(const std::string&, const std::string&, Completion) override {}
        bool deliver(const std::string&) override { return false; }
        void cancel() override {}
    } dropping;
    LiveSignInSheets sheets(dropping, [] { return LiveSignInSheets::GoogleStart{"https://g.example/", "g.app"}; },
                            both);
    auto unfinished = start(sheets.signInWithGoogle());
    ASSERT_TRUE(unfinished->error);
    EXPECT_EQ(*unfinished->error, CoreError::other("Google sign-in did not finish."));
}

TEST(LiveSignInSheets, GoogleSignIn) {
    Sheets s;
    auto out = start(s.sheets.signInWithGoogle());
    EXPECT_EQ(s.googleStarts, 1);
    ASSERT_EQ(s.opener.opened.size(), 1u);
    EXPECT_EQ(s.opener.opened[0].url, "https://accounts.example/o/oauth2/auth?x=1");
    const std::string callback = "com.googleusercontent.apps.123:/oauthredirect?state=s&code=c";
    EXPECT_TRUE(s.web.deliver(callback));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->provider, SignInProvider::google);
    EXPECT_EQ(out->value->idToken, "");
    EXPECT_FALSE(out->value->nonce);
    EXPECT_EQ(out->value->callbackURL, callback);

    // The start's own error comes through unchanged.
    platform::FakeUrlOpener opener;
    platform::BrowserWebAuthenticator web(opener);
    LiveSignInSheets failing(web, []() -> LiveSignInSheets::GoogleStart { throw CoreError::other("Sign-in is not available."); },
                             both);
    auto failed = start(failing.signInWithGoogle());
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(*failed->error, CoreError::other("Sign-in is not available."));
}

// Google sign-in starts where the account side starts it: its engine's page, or the account side's
// refusal without an engine.
TEST(LiveSignInSheets, GoogleStartsThroughTheAccountSide) {
    for (const bool withEngine : {true, false}) {
        SCOPED_TRACE(withEngine);
        testing::AccountFixture account(testing::fullConfig(), withEngine);
        account.engine.googleAnswer = {"https://accounts.example/o/oauth2/auth?y=2", "com.googleusercontent.apps.9"};
        platform::FakeUrlOpener opener;
        platform::BrowserWebAuthenticator web{opener};
        LiveSignInSheets sheets{web, LiveSignInSheets::startingWith(*account.account), both};
        auto out = start(sheets.signInWithGoogle());
        if (withEngine) {
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened[0].url, "https://accounts.example/o/oauth2/auth?y=2");
            EXPECT_TRUE(web.deliver("com.googleusercontent.apps.9:/cb?code=1"));
            ASSERT_TRUE(out->value) << (out->error ? out->error->message() : "");
            EXPECT_EQ(out->value->callbackURL, "com.googleusercontent.apps.9:/cb?code=1");
        } else {
            EXPECT_TRUE(opener.opened.empty());
            ASSERT_TRUE(out->error);
            EXPECT_EQ(*out->error, CoreError::other(live::LiveAccount::unavailable));
        }
    }
}

}  // namespace
}  // namespace Orbenvaile
