// The stored session record, the sign-in time of a token, and the texts of sign-in errors.
#include <gtest/gtest.h>

#include <limits>

#include "memory_store.hpp"
#include "orbenvaile/client/identity/base64url.hpp"
#include "orbenvaile/client/identity/numbers.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/identity/sign_in_error.hpp"
#include "orbenvaile/standin/tokens.hpp"

namespace orbenvaile::client {
namespace {

using model::AccountError;

TEST(SessionRecord, StrictReading) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":5})", true},
        {R"( { "expiresAt" : -5 , "refreshToken":"r","idToken":"i","uid":"u","email":null,"displayName":"D" } )", true},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":5,"other":[1,{"x":[]}],"other":2})", true},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1.5})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":1e3})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":"5"})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":9223372036854775808})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":-9223372036854775808})", true},
        {R"({"uid":"u","uid":"v","idToken":"i","refreshToken":"r","expiresAt":5})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":5}x)", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":5}{})", false},
        {R"({"idToken":"i","refreshToken":"r","expiresAt":5})", false},
        {R"({"uid":null,"idToken":"i","refreshToken":"r","expiresAt":5})", false},
        {R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":5,"email":7})", false},
        {R"(["uid"])", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(identity::read_session_json(c.text).has_value(), c.ok) << c.text;

    const auto s = identity::read_session_json(R"({"uid":"u","idToken":"i","refreshToken":"r","expiresAt":-5,"displayName":null})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->expires_at, -5);
    EXPECT_FALSE(s->email);
    EXPECT_FALSE(s->display_name);
}

TEST(SessionRecord, SavedCompactInFieldOrderAndReadBack) {
    testing::MemoryStore store;
    IdentitySession s{"u1", std::nullopt, "Ann \"A\"", "id.tok.en", "refresh", -42};
    ASSERT_TRUE(identity::save_session(store, s).ok());
    EXPECT_EQ(store.text("identity.session"),
              R"({"uid":"u1","email":null,"displayName":"Ann \"A\"","idToken":"id.tok.en","refreshToken":"refresh","expiresAt":-42})");
    EXPECT_EQ(identity::load_session(store), s);
}

TEST(SessionRecord, StoreFailures) {
    testing::MemoryStore store;
    EXPECT_EQ(identity::load_session(store), std::nullopt);  // absent
    store.put("identity.session", "{broken");
    EXPECT_EQ(identity::load_session(store), std::nullopt);  // damaged, and left as it is
    EXPECT_EQ(store.text("identity.session"), "{broken");
    store.fail_load = "keychain: locked";
    EXPECT_EQ(identity::load_session(store), std::nullopt);
    store.fail_save = "keychain: no room";
    const auto saved = identity::save_session(store, IdentitySession{"u", {}, {}, "i", "r", 1});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), SignInError::not_saved("keychain: no room"));
    EXPECT_EQ(saved.error().text(), "The account could not be saved: keychain: no room");
}

TEST(AuthTime, ReadFromTheMiddlePartWithoutChecks) {
    const auto token = [](std::string payload) { return "h." + standin::base64url(payload) + ".s"; };
    struct Case {
        std::string token;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {token(R"({"auth_time":12})"), 12000},
        {token(R"({"auth_time":1.5})"), 1500},
        {token(R"({"auth_time":-1.9999})"), -1999},
        {token(R"({"auth_time":1e300})"), std::numeric_limits<std::int64_t>::max()},
        {token(R"({"auth_time":-1e300})"), std::numeric_limits<std::int64_t>::min()},
        {token(R"({"auth_time":"12"})"), std::nullopt},
        {token(R"({"auth_time":null})"), std::nullopt},
        {token(R"({"other":1})"), std::nullopt},
        {token(R"([12])"), std::nullopt},
        {token(R"({"auth_time":12})") + ".x", std::nullopt},
        {"h." + standin::base64url(R"({"auth_time":7})") + "==.s", 7000},
        {"h.!!.s", std::nullopt},
        {"only.one", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(identity::read_auth_time(c.token), c.want) << c.token;
}

TEST(SignInErrors, TextsAndTheirAccountErrors) {
    struct Case {
        SignInError error;
        const char* text;
        AccountError account;
    };
    const Case cases[] = {
        {SignInError::not_configured(), "Sign-in is not available yet.", {AccountError::Other{"Sign-in is not available yet."}}},
        {SignInError::bad_answer(), "The sign-in response could not be verified.",
         {AccountError::Other{"The sign-in response could not be verified."}}},
        {SignInError::unverified(), "The account could not be verified.",
         {AccountError::Refused{"The account could not be verified."}}},
        {SignInError::refused("TOKEN_EXPIRED"), "Sign-in was refused (TOKEN_EXPIRED).",
         {AccountError::Refused{"Sign-in was refused (TOKEN_EXPIRED)."}}},
        {SignInError::refused(""), "Sign-in was refused ().", {AccountError::Refused{"Sign-in was refused ()."}}},
        {SignInError::private_preview(), "Orbenvaile is in private preview. This account isn't on the list yet.",
         {AccountError::Refused{"Orbenvaile is in private preview. This account isn't on the list yet."}}},
        {SignInError::recent_sign_in_required(), "Sign in again to confirm it is you, then delete the account.",
         {AccountError::RecentSignInRequired{}}},
        {SignInError::not_saved("disk full"), "The account could not be saved: disk full",
         {AccountError::Other{"The account could not be saved: disk full"}}},
        {SignInError::network("error sending request for url (the service)"),
         "Sign-in could not reach the server: error sending request for url (the service)",
         {AccountError::Network{"error sending request for url (the service)"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.to_account_error(), c.account) << c.text;
    }
}

TEST(Numbers, DecimalTextsAndSaturation) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"3600", 3600.0}, {"3600.5", 3600.5}, {"+7", 7.0},   {"-5", -5.0},       {"1e3", 1000.0},
        {"2.5E-1", 0.25}, {".5", 0.5},        {"5.", 5.0},   {"0", 0.0},         {"", std::nullopt},
        {"abc", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"inf", std::nullopt},
        {"NaN", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt}, {".", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.want) << c.text;
    EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(saturating_i64(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(saturating_i64(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_i64(-2.9), -2);
    EXPECT_EQ(saturating_add(std::numeric_limits<std::int64_t>::max(), 1), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_add(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
}

TEST(Base64Url, StrictAlphabetNoPaddingCanonicalBits) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", ""},          {"YQ", "a"},          {"YWI", "ab"},      {"YWJj", "abc"},
        {"-_8", "\xFB\xFF"}, {"YR", std::nullopt}, {"YQ==", std::nullopt}, {"Y", std::nullopt},
        {"YW+j", std::nullopt}, {"YW/j", std::nullopt}, {"YW j", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = base64url_decode(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(std::string(as_text(*got)), *c.want) << c.text;
        }
    }
}

}  // namespace
}  // namespace orbenvaile::client
