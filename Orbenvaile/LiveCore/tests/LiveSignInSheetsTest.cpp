#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"

#include <gtest/gtest.h>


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

// What the backend settings set up decides each way, before any page opens. Sign in with Apple
// asks as the product's own service id unless the settings name another, and needs the return
// page they name; without a backend it says sign-in is not set up, as the screen does, while
// Google sign-in, which a backend alone does not give either, says it is not available.
TEST(LiveSignInSheets, TheBackendSettingsDecideEachWay) {
    const std::string backend = R"("ProjectID":"p","ProjectNumber":"1","FirebaseAPIKey":"k")";
    const std::string google = R"("GoogleClientID":"g.apps")";
    const std::string page = R"("AppleRedirectURI":"https://signin.example.org/signin/apple/return")";
    const std::string notSetUp = "Sign-in is not set up in this build of Orbenvaile yet.";
    const std::string notAvailable = "Sign in with Apple is not available in this build yet.";
    const std::string googleNotAvailable = "Google sign-in is not available in this build yet.";
    const std::string pageQuery = "https%3A%2F%2Fsignin.example.org%2Fsignin%2Fapple%2Freturn";
    const struct {
        const char* name;
        std::string settings;
        std::string apple;  // the refusal, or the client id the opened page asks as
        std::optional<std::string> googleRefusal;
    } cases[] = {
        {"no backend", "{}", notSetUp, googleNotAvailable},
        {"no backend, a return page named", "{" + page + "," + google + "}", notSetUp, googleNotAvailable},
        // Neither way can sign in: sign-in is not set up, as with no backend.
        {"the backend alone", "{" + backend + "}", notSetUp, googleNotAvailable},
        {"no return page", "{" + backend + "," + google + "}", notAvailable, {}},
        {"no return page, a service id named", "{" + backend + "," + google + R"(,"AppleClientID":"org.example.signin"})",
         notAvailable, {}},
        {"a return page that is not https", "{" + backend + R"(,"AppleRedirectURI":"http://signin.example.org/signin/apple/return"})",
         notSetUp, googleNotAvailable},
        {"a return page on another path", "{" + backend + R"(,"AppleRedirectURI":"https://signin.example.org/apple"})",
         notSetUp, googleNotAvailable},
        {"a return page on another path, a Google client",
         "{" + backend + "," + google + R"(,"AppleRedirectURI":"https://signin.example.org/apple"})", notAvailable, {}},
        {"a return page, no service id", "{" + backend + "," + page + "}", "com.quellmark.orbenvaile.signin",
         "Google sign-in is not available in this build yet."},
        {"a return page, an empty service id", "{" + backend + "," + page + "," + google + R"(,"AppleClientID":" "})",
         "com.quellmark.orbenvaile.signin", {}},
        {"a return page and another service id", "{" + backend + "," + page + R"(,"AppleClientID":" org.example.signin "})",
         "org.example.signin", "Google sign-in is not available in this build yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sheets s(LiveSignInSheets::Providers::of(LiveConfig::parse(c.settings)));
        auto a = start(s.sheets.signInWithApple());
        if (c.apple == notSetUp || c.apple == notAvailable) {
            ASSERT_TRUE(a->error);
            EXPECT_EQ(*a->error, CoreError::notAllowed(c.apple)) << a->error->message();
            EXPECT_TRUE(s.opener.opened.empty());
        } else {
            ASSERT_EQ(s.opener.opened.size(), 1u);
            const std::string url = s.opener.opened[0].url;
            EXPECT_EQ(queryValue(url, "redirect_uri"), pageQuery);
            EXPECT_EQ(url.substr(0, url.find('&')), "https://appleid.apple.com/auth/authorize?client_id=" + c.apple);
            EXPECT_TRUE(s.web.deliver("orbenvaile-signin://apple?state=" + queryValue(url, "state") + "&id_token=t"));
            ASSERT_TRUE(a->value) << (a->error ? a->error->message() : "");
            EXPECT_EQ(a->value->appleClientID, c.apple);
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
            EXPECT_EQ(s.opener.opened.size(), 1u);
        }
    }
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
