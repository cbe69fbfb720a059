// The pure helpers beside http::send: address test, error bodies, form bodies, query pairs, clock.
#include <gtest/gtest.h>

#include "orbenvaile/client/google/query.hpp"
#include "orbenvaile/client/http/address.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/http/json.hpp"

namespace orbenvaile::client {
namespace {

TEST(ServiceAddress, HttpsAnywhereAndPlainHttpOnlyToLoopbackLiterals) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://identity.example.com/v1/token", true},
        {"https://203.0.113.7/x", true},
        {"https://[2001:db8::1]:8443/x", true},
        {"HTTPS://Example.com/x", true},
        {"http://127.0.0.1:9099/x", true},
        {"http://127.5.6.7/x", true},
        {"http://[::1]:8080/x", true},
        {"HTTP://127.0.0.1/x", true},
        {"http://localhost:9099/x", false},
        {"http://192.168.1.2/x", false},
        {"http://[::2]/x", false},
        {"http://128.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"no url at all", false},
        {"", false},
        {"https://", false},
    };
    for (const Case& c : cases) EXPECT_EQ(http::is_service_address(c.url), c.ok) << c.url;
    EXPECT_FALSE(http::is_service_address(std::string_view("https://a.test/\0@evil", 21)));
}

TEST(ReadErrorBody, OnlyATopLevelErrorTextIsTaken) {
    struct Case {
        std::uint16_t status;
        const char* body;
        const char* want;
    };
    const Case cases[] = {
        {503, R"({"error":"not now"})", "not now"},
        {400, R"({"error":{"message":"BAD"}})", "HTTP 400"},
        {502, "<html>bad gateway</html>", "HTTP 502"},
        {500, R"({"error":""})", ""},
        {500, R"({"error":null})", "HTTP 500"},
        {500, R"({"error":7})", "HTTP 500"},
        {500, R"(["error"])", "HTTP 500"},
        {500, R"({"Error":"x"})", "HTTP 500"},
        {500, R"({"error":"a","error":"b"})", "b"},
        {500, R"({"error":"x"} trailing)", "HTTP 500"},
        {500, "", "HTTP 500"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::read_error_body(c.status, as_bytes(c.body)), c.want) << c.body;
    }
}

TEST(FormEncode, SortsByKeyBytesStablyAndEncodesAllButUnreserved) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Pairs pairs;
        const char* want;
    };
    const Case cases[] = {
        {{{"b", "2"}, {"a", "x y/z"}}, "a=x%20y%2Fz&b=2"},
        {{{"k", "1"}, {"k", "2"}}, "k=1&k=2"},
        {{{"alpha", "1"}, {"Zeta", "2"}}, "Zeta=2&alpha=1"},
        {{{"ab", "1"}, {"a", "2"}}, "a=2&ab=1"},
        {{}, ""},
        {{{"t", "-._~+&=%\xC3\xA9"}}, "t=-._~%2B%26%3D%25%C3%A9"},
        {{{"id_token", "t"}, {"providerId", "apple.com"}, {"nonce", "n"}}, "id_token=t&nonce=n&providerId=apple.com"},
    };
    for (const Case& c : cases) EXPECT_EQ(http::form_encode(c.pairs), c.want);
}

TEST(QueryPairs, SplitsDecodesAndKeepsOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* query;
        Pairs want;
    };
    const Case cases[] = {
        {"state=s1&code=4%2F0A&&flag", {{"state", "s1"}, {"code", "4/0A"}, {"flag", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"x=%ZZ+y", {{"x", "%ZZ+y"}}},
        {"", {}},
        {"&&", {}},
        {"&a=1&", {{"a", "1"}}},
        {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
        {"e=%c3%a9&p=%4", {{"e", "\xC3\xA9"}, {"p", "%4"}}},
        {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"=v", {{"", "v"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(google::query_pairs(c.query), c.want) << c.query;
}

TEST(Clock, MillisecondsSinceTheEpochRoundedDownAndNeverNegative) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(epoch_ms(epoch + seconds(1) + nanoseconds(999'999'999)), 1999);
    EXPECT_EQ(epoch_ms(epoch), 0);
    EXPECT_EQ(epoch_ms(epoch - milliseconds(1)), 0);
    EXPECT_EQ(epoch_ms(epoch - hours(24 * 365)), 0);
    EXPECT_GT(now_ms(), 1'600'000'000'000);
}

TEST(JsonAnswers, NestingPast128LevelsIsRefused) {
    const auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    EXPECT_TRUE(http::parse_json(nested(128)));
    EXPECT_FALSE(http::parse_json(nested(129)));
    EXPECT_FALSE(http::parse_json(std::string_view("{} x")));
    EXPECT_TRUE(http::parse_json(std::string_view(" \n{}\t")));
    const auto dup = http::parse_json(std::string_view(R"({"b":1,"a":2,"b":3})"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(http::json_text(*dup), R"({"a":2,"b":3})");
    EXPECT_EQ(http::json_text(http::Json{{"x", 1.0}, {"n", std::string("\xFF")}}), "{\"n\":\"\xEF\xBF\xBD\",\"x\":1.0}");
}

}  // namespace
}  // namespace orbenvaile::client
