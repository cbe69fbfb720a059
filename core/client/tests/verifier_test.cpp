// The identity-token verifier with a fake clock, against the stand-in's key set and tokens that
// its mint signs (or signs wrongly) at test time.
#include <gtest/gtest.h>

#include "orbenvaile/client/verifier/token_verifier.hpp"
#include "orbenvaile/standin/raw_server.hpp"
#include "service_fixture.hpp"

namespace orbenvaile::client {
namespace {

using standin::Json;
using standin::Fault;
using standin::Signature;
using verifier::VerifiedToken;

constexpr std::int64_t kNowS = 1'700'000'000;
constexpr std::int64_t kNow = kNowS * 1000 + 250;

class VerifierTest : public testing::ServiceTest {
protected:
    VerifierTest()
        : verifier_(verifier::Settings{standin_.key_set_url(), standin_.issuer(), "p1"}, client_, [this] { return now_; }) {}

    Json claims() const {
        Json c = standin::TokenMint::id_claims(standin_.issuer(), "p1", "uid-1", kNowS - 10);
        c["exp"] = kNowS + 3600;
        return c;
    }
    std::string token(const Json& claims, Signature sig = Signature::Valid) {
        return standin_.mint().mint(standin_.mint().default_header(), claims, sig);
    }
    std::string token_with_header(const Json& header) { return standin_.mint().mint(header, claims()); }
    Result<VerifiedToken, SignInError> verify(std::string_view t) { return verifier::verify_id_token(verifier_, t); }
    std::size_t fetches() const { return standin_.count("GET", "/keys"); }

    std::int64_t now_ = kNow;
    verifier::TokenVerifier verifier_;
};

TEST_F(VerifierTest, AcceptedTokensGiveTheirIdentity) {
    Json c = claims();
    c["email"] = "Ann@Example.test";
    c["email_verified"] = true;
    const auto out = verify(token(c));
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(out.value(), (VerifiedToken{"uid-1", "Ann@Example.test", true, (kNowS + 3600) * 1000}));

    Json bare = claims();
    bare["email"] = nullptr;
    const auto plain = verify(token(bare));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value(), (VerifiedToken{"uid-1", std::nullopt, false, (kNowS + 3600) * 1000}));
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(VerifierTest, TokenTable) {
    const auto with = [&](const char* key, Json value) {
        Json c = claims();
        c[key] = std::move(value);
        return c;
    };
    const auto without = [&](const char* key) {
        Json c = claims();
        c.erase(key);
        return c;
    };
    const Json header = standin_.mint().default_header();
    const auto header_with = [&](const char* key, Json value) {
        Json h = header;
        h[key] = std::move(value);
        return h;
    };
    const std::string good = token(claims());
    const std::string kid = header["kid"].get<std::string>();
    const std::string claims_text = claims().dump();
    struct Case {
        const char* what;
        std::string token;
        bool ok;
    };
    const std::string valid_other = token(with("sub", "someone-else"));
    const Case cases[] = {
        {"valid", good, true},
        {"extra typ and unknown claims", token(with("whatever", Json::array({1, 2}))), true},
        {"crit null", token_with_header(header_with("crit", nullptr)), true},
        {"crit empty list", token_with_header(header_with("crit", Json::array())), false},
        {"b64 present", token_with_header(header_with("b64", false)), false},
        {"alg none, unsigned", standin_.mint().mint(header_with("alg", "none"), claims(), Signature::Empty), false},
        {"alg HS256", token_with_header(header_with("alg", "HS256")), false},
        {"alg missing", token_with_header([&] { Json h = header; h.erase("alg"); return h; }()), false},
        {"alg null", token_with_header(header_with("alg", nullptr)), false},
        {"kid empty", token_with_header(header_with("kid", "")), false},
        {"kid unknown", token_with_header(header_with("kid", "nobody")), false},
        {"repeated header member", standin_.mint().mint_text(R"({"alg":"RS256","alg":"RS256","kid":")" + kid + "\"}", claims_text), false},
        {"header with trailing text", standin_.mint().mint_text(header.dump() + " x", claims_text), false},
        {"header with trailing space", standin_.mint().mint_text(header.dump() + " \n", claims_text), true},
        {"repeated claim", standin_.mint().mint_text(header.dump(), R"({"sub":"a",)" + claims_text.substr(1)), false},
        {"no signature", token(claims(), Signature::Empty), false},
        {"garbage signature", token(claims(), Signature::Garbage), false},
        {"signed by an unknown key", token(claims(), Signature::OtherKey), false},
        {"signature of another token", good.substr(0, good.rfind('.')) + valid_other.substr(valid_other.rfind('.')), false},
        {"padding in a part", good + "=", false},
        {"padding in the header", good.substr(0, good.find('.')) + "=" + good.substr(good.find('.')), false},
        {"four parts", good + ".x", false},
        {"two parts", good.substr(0, good.rfind('.')), false},
        {"not base64url", "*" + good, false},
        {"wrong issuer", token(with("iss", standin_.issuer() + "x")), false},
        {"wrong audience", token(with("aud", "p2")), false},
        {"empty sub", token(with("sub", "")), false},
        {"sub of 128 characters", token(with("sub", std::string(128, 's'))), true},
        {"sub of 129 characters", token(with("sub", std::string(129, 's'))), false},
        {"sub of 128 two-byte characters", token(with("sub", [] { std::string s; for (int i = 0; i < 128; ++i) s += "\xC3\xA9"; return s; }())), true},
        {"exp with a fraction", token(with("exp", kNowS + 3600.5)), false},
        {"exp as text", token(with("exp", std::to_string(kNowS + 3600))), false},
        {"exp missing", token(without("exp")), false},
        {"exp out of range", token(with("exp", 9223372036854775808ull)), false},
        {"expired this second", token(with("exp", kNowS)), false},
        {"iat a second ahead", token(with("iat", kNowS + 1)), false},
        {"iat now", token([&] { Json c = claims(); c["iat"] = kNowS; c["auth_time"] = kNowS; return c; }()), true},
        {"auth_time after iat", token(with("auth_time", kNowS - 5)), false},
        {"auth_time ahead", token(with("auth_time", kNowS + 1)), false},
        {"negative iat", token([&] { Json c = claims(); c["iat"] = -1; c["auth_time"] = -1; return c; }()), false},
        {"exp not after iat", token([&] { Json c = claims(); c["iat"] = kNowS - 10; c["exp"] = kNowS - 10; return c; }()), false},
        {"email null", token(with("email", nullptr)), true},
        {"email a number", token(with("email", 5)), false},
        {"email_verified as text", token(with("email_verified", "true")), false},
        {"firebase null", token(with("firebase", nullptr)), true},
        {"firebase without tenant", token(with("firebase", Json{{"sign_in_provider", "apple.com"}})), true},
        {"tenant null", token(with("firebase", Json{{"tenant", nullptr}})), true},
        {"tenant empty", token(with("firebase", Json{{"tenant", ""}})), false},
        {"tenant set", token(with("firebase", Json{{"tenant", "t1"}})), false},
        {"firebase not an object", token(with("firebase", 3)), false},
    };
    for (const Case& c : cases) {
        const auto out = verify(c.token);
        EXPECT_EQ(out.ok(), c.ok) << c.what;
        if (!out.ok()) {
            EXPECT_EQ(out.error(), SignInError::unverified()) << c.what;
        }
    }
}

TEST_F(VerifierTest, ExpiryToTheMillisecondAndTheSizeCap) {
    Json c = claims();
    c["exp"] = kNowS + 1;
    const std::string t = token(c);
    now_ = (kNowS + 1) * 1000 - 1;
    EXPECT_TRUE(verify(t).ok());
    now_ = (kNowS + 1) * 1000;
    EXPECT_EQ(verify(t).error(), SignInError::unverified());
    now_ = kNow;

    // Size a filler claim so that the signed token is exactly at the cap, then one byte past it.
    // Unpadded base64url of n bytes takes ceil(4n/3) characters; the 2048-bit signature 342.
    const auto b64_len = [](std::size_t n) { return (4 * n + 2) / 3; };
    const auto sized = [&](std::size_t want) {
        const std::string header = standin_.mint().default_header().dump();
        Json padded = claims();
        padded["filler"] = "";
        const std::size_t base = padded.dump().size();  // each filler character adds one byte
        for (int spaces = 0; spaces < 4; ++spaces) {
            const std::string h = header + std::string(static_cast<std::size_t>(spaces), ' ');
            for (std::size_t filler = (want * 3 / 4) - base - 400; filler < want; ++filler) {
                const std::size_t size = b64_len(h.size()) + 1 + b64_len(base + filler) + 1 + 342;
                if (size > want) break;
                if (size < want) continue;
                padded["filler"] = std::string(filler, 'f');
                return standin_.mint().mint_text(h, padded.dump());
            }
        }
        return std::string();
    };
    const std::string at_cap = sized(verifier::kMaxTokenBytes);
    const std::string past_cap = sized(verifier::kMaxTokenBytes + 1);
    ASSERT_EQ(at_cap.size(), 16384u);
    ASSERT_EQ(past_cap.size(), 16385u);
    EXPECT_TRUE(verify(at_cap).ok());
    EXPECT_EQ(verify(past_cap).error(), SignInError::unverified());

    const auto kid_of = [&](std::size_t n) {
        return verifier::check_token(standin_.mint().mint(
            Json{{"alg", "RS256"}, {"kid", std::string(n, 'k')}}, claims()));
    };
    EXPECT_TRUE(kid_of(128).ok());
    EXPECT_FALSE(kid_of(129).ok());
}

TEST_F(VerifierTest, KeySetKeptForMaxAgeMinusAge) {
    standin_.set_key_set_cache("public, max-age=3600", "600");
    const std::string t = [&] { Json c = claims(); c["exp"] = kNowS + 100'000; return token(c); }();
    ASSERT_TRUE(verify(t).ok());
    EXPECT_EQ(fetches(), 1u);
    now_ = kNow + 3'000'000 - 1;
    ASSERT_TRUE(verify(t).ok());
    EXPECT_EQ(fetches(), 1u);
    now_ = kNow + 3'000'000;
    ASSERT_TRUE(verify(t).ok());
    EXPECT_EQ(fetches(), 2u);
    {
        std::lock_guard lock(verifier_.cache_mutex());
        EXPECT_EQ(verifier_.cache().fetched_at_ms, kNow + 3'000'000);
        EXPECT_EQ(verifier_.cache().expires_at_ms, kNow + 6'000'000);
    }

    // Without a max-age the set is not used, and the cache stays as it was.
    standin_.set_key_set_cache("public, no-cache", std::nullopt);
    now_ = kNow + 6'000'000;
    EXPECT_EQ(verify(t).error(), SignInError::not_configured());
    EXPECT_EQ(fetches(), 3u);
    std::lock_guard lock(verifier_.cache_mutex());
    EXPECT_EQ(verifier_.cache().expires_at_ms, kNow + 6'000'000);
    EXPECT_EQ(verifier_.cache().keys.size(), 1u);
}

TEST_F(VerifierTest, AnUnknownKidRefetchesAtMostOncePerMinute) {
    const std::string later = standin_.mint().add_key(false);
    Json header = standin_.mint().default_header();
    header["kid"] = later;
    const std::string t = standin_.mint().mint(header, [&] { Json c = claims(); c["exp"] = kNowS + 10'000; return c; }());
    ASSERT_TRUE(verify(token(claims())).ok());
    EXPECT_EQ(fetches(), 1u);

    standin_.mint().serve(later, true);
    now_ = kNow + 30'000;
    EXPECT_EQ(verify(t).error(), SignInError::unverified());
    EXPECT_EQ(fetches(), 1u);
    now_ = kNow + 61'000;
    EXPECT_TRUE(verify(t).ok());
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(VerifierTest, ASetWithoutRsaKeysRefusesEveryToken) {
    Json set = standin_.mint().key_set();
    set["keys"][0]["kty"] = "EC";
    const std::vector<std::pair<std::string, std::string>> cache = {{"Cache-Control", "max-age=3600"}};
    standin_.add_fault("GET", "/keys", 0, Fault::answer(200, set.dump(), cache));
    const std::string t = token(claims());
    EXPECT_EQ(verify(t).error(), SignInError::unverified());
    now_ += 59'999;
    EXPECT_EQ(verify(t).error(), SignInError::unverified());
    EXPECT_EQ(fetches(), 1u);
    now_ += 1;
    EXPECT_EQ(verify(t).error(), SignInError::unverified());
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(VerifierTest, KeySetsThatCannotBeUsed) {
    const Json set = standin_.mint().key_set();
    const auto edited = [&](const char* key, Json value) {
        Json s = set;
        s["keys"][0][key] = std::move(value);
        return s.dump();
    };
    const std::vector<std::pair<std::string, std::string>> cache = {{"Cache-Control", "max-age=3600"}};
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool ok;
    };
    const Case cases[] = {
        {"served", 200, set.dump(), cache, true},
        {"status 404", 404, set.dump(), cache, false},
        {"status 203", 203, set.dump(), cache, false},
        {"n not base64url", 200, edited("n", "a+b"), cache, false},
        {"e empty", 200, edited("e", ""), cache, false},
        {"kid a number", 200, edited("kid", 5), cache, false},
        {"alg RS512 skipped", 200, edited("alg", "RS512"), cache, false},
        {"alg null counts as absent", 200, edited("alg", nullptr), cache, true},
        {"no keys member", 200, R"({"other":[]})", cache, false},
        {"keys repeated", 200, R"({"keys":[],"keys":[]})", cache, false},
        {"trailing text", 200, set.dump() + "x", cache, false},
        {"body over 65536 bytes", 200, set.dump() + std::string(65537, ' '), cache, false},
        {"negative Age", 200, set.dump(), {{"Cache-Control", "max-age=3600"}, {"Age", "-1"}}, false},
        {"Age not a number", 200, set.dump(), {{"Cache-Control", "max-age=3600"}, {"Age", "soon"}}, false},
        {"Age eats the lifetime", 200, set.dump(), {{"Cache-Control", "max-age=3600"}, {"Age", "3600"}}, false},
        {"MAX-AGE in capitals", 200, set.dump(), {{"Cache-Control", "public, MAX-AGE=60"}}, true},
    };
    const std::string t = token(claims());
    for (const Case& c : cases) {
        verifier::TokenVerifier fresh(verifier_.settings(), client_, [this] { return now_; });
        standin_.clear_faults();
        standin_.add_fault("GET", "/keys", 0, Fault::answer(c.status, c.body, c.headers));
        const auto out = verifier::verify_id_token(fresh, t);
        EXPECT_EQ(out.ok(), c.ok) << c.what;
        if (!out.ok()) {
            // A set whose only key is skipped is usable but empty: the token is what fails.
            const bool empty_set = std::string_view(c.what) == "alg RS512 skipped";
            EXPECT_EQ(out.error(), empty_set ? SignInError::unverified() : SignInError::not_configured()) << c.what;
        }
    }
    verifier::TokenVerifier nowhere(
        verifier::Settings{"http://127.0.0.1:" + std::to_string(standin::closed_port()) + "/keys", standin_.issuer(), "p1"},
        client_, [this] { return now_; });
    EXPECT_EQ(verifier::verify_id_token(nowhere, t).error(), SignInError::not_configured());
}

TEST(KeySetLifetime, CacheControlAndAge) {
    struct Case {
        std::optional<std::string_view> cache_control, age;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"public, max-age=3600", "600", 3000},
        {"max-age=3600", std::nullopt, 3600},
        {"MAX-AGE=10", std::nullopt, 10},
        {"max-age=x, max-age=20", std::nullopt, 20},
        {" max-age=+30 ", std::nullopt, 30},
        {"max-age=\"30\"", std::nullopt, std::nullopt},
        {"max-age = 30", std::nullopt, std::nullopt},
        {"no-store", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"max-age=0", std::nullopt, std::nullopt},
        {"max-age=-5", std::nullopt, std::nullopt},
        {"max-age=100", "100", std::nullopt},
        {"max-age=100", "-1", std::nullopt},
        {"max-age=100", "1.5", std::nullopt},
        {"max-age=100", "+99", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verifier::key_set_lifetime(c.cache_control, c.age), c.want)
            << c.cache_control.value_or("(none)") << " / " << c.age.value_or("(none)");
    }
}

TEST(Base64UrlParts, DecodeRefusesTheEmptyText) {
    EXPECT_EQ(verifier::decode_base64url("").error(), SignInError::unverified());
    EXPECT_EQ(verifier::decode_base64url("YQ").value(), Bytes{'a'});
    EXPECT_FALSE(verifier::decode_base64url("YQ==").ok());
}

}  // namespace
}  // namespace orbenvaile::client
