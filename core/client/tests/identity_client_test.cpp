// Sign-in and token renewal against the stand-in identity and token services.
#include <gtest/gtest.h>

#include "memory_store.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"
#include "orbenvaile/standin/raw_server.hpp"
#include "service_fixture.hpp"

namespace orbenvaile::client {
namespace {

using model::AccountError;
using model::SignInMethod;
using standin::Fault;

constexpr std::int64_t kNow = 1'700'000'000'000;
const char kSignInPath[] = "/v1/accounts:signInWithIdp";
const char kTokenPath[] = "/v1/token";

AccountError other(const char* text) { return AccountError{AccountError::Other{text}}; }
AccountError refused(const char* text) { return AccountError{AccountError::Refused{text}}; }

class IdentityTest : public testing::ServiceTest {
protected:
    IdentityTest() {
        standin_.add_provider_token("google.com", "g-token", user_);
        standin_.add_provider_token("apple.com", "a-token", user_, "n1");
        standin_.set_auth_time(1'690'000'000);
    }

    identity::Settings settings() const {
        identity::Settings s;
        s.api_key = standin_.options().api_key;
        s.project_number = standin_.options().project_number;
        s.google_redirect_uri = "https://app.test/return";
        s.identity_toolkit = standin_.base_url();
        s.secure_token = standin_.base_url() + "//";
        return s;
    }
    identity::IdentityClient client(identity::Settings s) {
        return identity::IdentityClient(std::move(s), client_, store_, [this] { return now_; });
    }
    identity::IdentityClient client() { return client(settings()); }

    Result<model::AccountInfo, AccountError> sign_in(SignInMethod method = SignInMethod::Google,
                                                     const char* token = "g-token",
                                                     std::optional<std::string_view> nonce = std::nullopt) {
        return identity::sign_in_with_idp(client(), method, token, nonce, [this] { ++forgotten_; });
    }
    Result<std::optional<IdentitySession>, SignInError> refresh() { return identity::refresh_id_token(client()); }

    // A stored session whose renewal token the stand-in knows.
    IdentitySession store_session(std::int64_t expires_at) {
        IdentitySession s{user_.uid, user_.email, user_.display_name, "old-id-token",
                          standin_.issue_refresh_token(standin::User{user_.uid, {}, {}, true}), expires_at};
        EXPECT_TRUE(identity::save_session(*store_, s).ok());
        return s;
    }

    standin::User user_{"uid-1", "Ann@Example.test", "Ann", true};
    std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
    std::int64_t now_ = kNow;
    int forgotten_ = 0;
};

TEST_F(IdentityTest, GoogleSignInStoresTheSessionAndForgetsThePreviousAccount) {
    const auto info = sign_in();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->uid, "uid-1");
    EXPECT_EQ(info->email, "Ann@Example.test");
    EXPECT_EQ(info->display_name, "Ann");
    EXPECT_EQ(info->signed_in_at_ms, 1'690'000'000'000);
    EXPECT_EQ(forgotten_, 1);

    const auto stored = identity::load_session(*store_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->uid, "uid-1");
    EXPECT_EQ(stored->email, "Ann@Example.test");
    EXPECT_EQ(stored->expires_at, kNow + 3'600'000);
    EXPECT_FALSE(stored->id_token.empty());

    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/accounts:signInWithIdp?key=standin-api-key");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body,
              R"({"postBody":"id_token=g-token&providerId=google.com","requestUri":"https://app.test/return",)"
              R"("returnIdpCredential":false,"returnSecureToken":true})");
}

TEST_F(IdentityTest, AppleSignInCarriesTheNonce) {
    ASSERT_TRUE(sign_in(SignInMethod::Apple, "a-token", "n1").ok());
    EXPECT_NE(standin_.log()[0].body.find(R"("postBody":"id_token=a-token&nonce=n1&providerId=apple.com")"),
              std::string::npos);
}

TEST_F(IdentityTest, SignInAnswersThatAreNotUsable) {
    struct Case {
        std::string body;
        std::optional<std::int64_t> lifetime;  // none: BadAnswer
    };
    const auto answer = [](const char* expires_in) {
        return std::string(R"({"localId":"u9","idToken":"i","refreshToken":"r","expiresIn":)") + expires_in + "}";
    };
    const Case cases[] = {
        {answer(R"("3600")"), 3'600'000},
        {answer(R"("3600.5")"), 3'600'500},
        {answer(R"("1e400")"), std::nullopt},
        {answer(R"("0")"), std::nullopt},
        {answer(R"("-5")"), std::nullopt},
        {answer(R"("abc")"), std::nullopt},
        {answer(R"("")"), std::nullopt},
        {answer("3600"), std::nullopt},
        {answer("null"), std::nullopt},
        {R"({"localId":"","idToken":"i","refreshToken":"r","expiresIn":"1"})", std::nullopt},
        {R"({"localId":"u","idToken":"","refreshToken":"r","expiresIn":"1"})", std::nullopt},
        {R"({"localId":"u","idToken":"i","refreshToken":"r"})", std::nullopt},
        {R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":"1","email":5})", std::nullopt},
        {R"({"localId":"u","idToken":"i","refreshToken":"r","expiresIn":"1","email":null,"displayName":null})", 1000},
        {R"(["localId"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        standin_.clear_faults();
        standin_.add_fault("POST", kSignInPath, 0, Fault::answer(200, c.body));
        store_->items.clear();
        const auto info = sign_in();
        if (c.lifetime) {
            ASSERT_TRUE(info.ok()) << c.body;
            EXPECT_EQ(identity::load_session(*store_)->expires_at, kNow + *c.lifetime) << c.body;
        } else {
            ASSERT_FALSE(info.ok()) << c.body;
            EXPECT_EQ(info.error(), other("The sign-in response could not be verified.")) << c.body;
            EXPECT_TRUE(store_->items.empty()) << c.body;
        }
    }
}

TEST_F(IdentityTest, ServiceRefusalsBecomeCodes) {
    struct Case {
        int status;
        std::string body;
        AccountError want;
    };
    const Case cases[] = {
        {400, R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})", refused("Sign-in was refused (TOKEN_EXPIRED).")},
        {400, R"({"error":{"message":"BLOCKING_FUNCTION_ERROR_RESPONSE : HTTP Cloud Function returned an error: {\"error\":{\"message\":\"Orbenvaile is in private preview\"}}"}})",
         refused("Orbenvaile is in private preview. This account isn't on the list yet.")},
        {400, R"({"error":{"message":"BLOCKING_FUNCTION_ERROR_RESPONSE : blocked for other reasons"}})",
         refused("Sign-in was refused (BLOCKING_FUNCTION_ERROR_RESPONSE).")},
        {400, R"({"error":{"message":"BLOCKING_FUNCTION_ERROR_RESPONSE : Private Preview"}})",
         refused("Sign-in was refused (BLOCKING_FUNCTION_ERROR_RESPONSE).")},
        {503, "<html>unavailable</html>", refused("Sign-in was refused (HTTP_503).")},
        {400, R"({"error":{"message":"invalid-thing: x"}})", refused("Sign-in was refused ().")},
        {400, R"({"error":{"message":"Bad_Code-9! more"}})", refused("Sign-in was refused (B_C9).")},
        {400, R"({"error":"FLAT"})", refused("Sign-in was refused (HTTP_400).")},
    };
    for (const Case& c : cases) {
        standin_.clear_faults();
        standin_.add_fault("POST", kSignInPath, 0, Fault::answer(c.status, c.body));
        const auto info = sign_in();
        ASSERT_FALSE(info.ok()) << c.body;
        EXPECT_EQ(info.error(), c.want) << c.body;
    }
    EXPECT_EQ(forgotten_, 0);
}

TEST_F(IdentityTest, SignInWithoutServiceConfigurationOrStore) {
    auto s = settings();
    s.api_key.clear();
    EXPECT_EQ(identity::sign_in_with_idp(client(s), SignInMethod::Google, "g-token", std::nullopt, {}).error(),
              other("Sign-in is not available yet."));
    EXPECT_TRUE(standin_.log().empty());

    s = settings();
    s.identity_toolkit = "http://127.0.0.1:" + std::to_string(standin::closed_port());
    EXPECT_EQ(identity::sign_in_with_idp(client(s), SignInMethod::Google, "g-token", std::nullopt, {}).error(),
              (AccountError{AccountError::Network{"error sending request for url (the service)"}}));
    s.identity_toolkit = "http://localhost:1";
    EXPECT_EQ(identity::sign_in_with_idp(client(s), SignInMethod::Google, "g-token", std::nullopt, {}).error(),
              (AccountError{AccountError::Network{"only HTTPS addresses are used"}}));

    store_->fail_save = "keychain: denied";
    const auto info = sign_in();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), other("The account could not be saved: keychain: denied"));
    EXPECT_EQ(forgotten_, 0);
}

TEST_F(IdentityTest, AddressesFromEndpointAndKey) {
    standin::Options options;
    options.api_key = "a b/+";
    standin::StandIn spaced(options);
    spaced.add_provider_token("google.com", "g-token", user_);
    auto s = settings();
    s.api_key = options.api_key;
    s.identity_toolkit = spaced.base_url() + "///";
    // Its own HTTP client, gone before the server so that no idle connection holds the server up.
    const identity::IdentityClient own(s, testing::test_client(), store_, [this] { return now_; });
    ASSERT_TRUE(identity::sign_in_with_idp(own, SignInMethod::Google, "g-token", std::nullopt, {}).ok());
    EXPECT_EQ(spaced.log()[0].target, "/v1/accounts:signInWithIdp?key=a%20b%2F%2B");
}

TEST_F(IdentityTest, RenewalOnlyWithinFiveMinutesOfExpiry) {
    const IdentitySession fresh = store_session(kNow + 300'001);
    const auto kept = refresh();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept.value(), fresh);
    EXPECT_TRUE(standin_.log().empty());

    const IdentitySession due = store_session(kNow + 300'000);
    now_ = kNow + 10;  // read again when the renewed expiry is computed
    const auto renewed = refresh();
    ASSERT_TRUE(renewed.ok()) << renewed.error().text();
    ASSERT_TRUE(renewed.value());
    const IdentitySession& r = *renewed.value();
    EXPECT_EQ(r.uid, due.uid);
    EXPECT_EQ(r.email, due.email);
    EXPECT_EQ(r.display_name, due.display_name);
    EXPECT_NE(r.id_token, due.id_token);
    EXPECT_NE(r.refresh_token, due.refresh_token);
    EXPECT_EQ(r.expires_at, kNow + 10 + 3'600'000);
    EXPECT_EQ(identity::load_session(*store_), r);

    const auto log = standin_.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "/v1/token?key=standin-api-key");
    EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0].body, "grant_type=refresh_token&refresh_token=" + due.refresh_token);
}

TEST_F(IdentityTest, RenewalAnswersThatDoNotFitLeaveTheSessionAlone) {
    const auto answer = [&](const char* user, const char* project, const char* expires) {
        return std::string(R"({"id_token":"new-id","refresh_token":"new-r","user_id":)") + user +
               R"(,"project_id":)" + project + R"(,"expires_in":)" + expires + "}";
    };
    const std::string uid = "\"" + user_.uid + "\"";
    const std::string project = "\"" + standin_.options().project_number + "\"";
    struct Case {
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {answer(uid.c_str(), project.c_str(), R"("3600")"), true},
        {answer(R"("someone-else")", project.c_str(), R"("3600")"), false},
        {answer(uid.c_str(), R"("p1")", R"("3600")"), false},
        {answer(uid.c_str(), project.c_str(), R"("0")"), false},
        {answer(uid.c_str(), project.c_str(), R"("-5")"), false},
        {answer(uid.c_str(), project.c_str(), R"("abc")"), false},
        {answer(uid.c_str(), project.c_str(), R"("")"), false},
        {answer(uid.c_str(), project.c_str(), "3600"), false},
        {R"({"id_token":"","refresh_token":"r","user_id":)" + uid + R"(,"project_id":)" + project + R"(,"expires_in":"1"})", false},
        {R"({"id_token":"i","refresh_token":"r","user_id":)" + uid + R"(,"expires_in":"1"})", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        const IdentitySession stored = store_session(kNow);
        standin_.clear_faults();
        standin_.add_fault("POST", kTokenPath, 0, Fault::answer(200, c.body));
        const auto out = refresh();
        if (c.ok) {
            ASSERT_TRUE(out.ok()) << c.body;
            EXPECT_EQ(out.value()->id_token, "new-id");
        } else {
            ASSERT_FALSE(out.ok()) << c.body;
            EXPECT_EQ(out.error(), SignInError::bad_answer()) << c.body;
            EXPECT_EQ(identity::load_session(*store_), stored) << c.body;
        }
    }
}

TEST_F(IdentityTest, RenewalFailuresAndNobodySignedIn) {
    const auto none = refresh();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());
    store_->put("identity.session", R"({"uid":"u"})");
    EXPECT_FALSE(refresh().value());
    EXPECT_TRUE(standin_.log().empty());

    const IdentitySession stored = store_session(kNow);
    standin_.add_fault("POST", kTokenPath, 1, Fault::answer(503, "down"));
    EXPECT_EQ(refresh().error(), SignInError::refused("HTTP_503"));
    standin_.add_fault("POST", kTokenPath, 2, Fault::answer(400, R"({"error":{"message":"TOKEN_EXPIRED"}})"));
    EXPECT_EQ(refresh().error(), SignInError::refused("TOKEN_EXPIRED"));
    store_->fail_save = "keychain: denied";
    EXPECT_EQ(refresh().error(), SignInError::not_saved("keychain: denied"));
    store_->fail_save.reset();
    EXPECT_EQ(identity::load_session(*store_), stored);
    // The stand-in still takes the old renewal token: nothing was lost.
    EXPECT_TRUE(refresh().ok());
}

}  // namespace
}  // namespace orbenvaile::client
