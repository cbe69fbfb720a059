#include <gtest/gtest.h>

#include "ErrorText.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Payload.hpp"
#include "KTWelkorLite/Routes.hpp"

using namespace KTWelkorLite;
using welkortest::errorText;

namespace {


}  // namespace

TEST(Routes, LookupTable) {
    EXPECT_EQ(WelkorClientRoutes::table().size(), 41u);
    const struct {
        const char* route;
        const char* expected;
    } cases[] = {
        {"v1/events", "v1/e"},
        {"f", "f"},
        {"v1/diagnostics/metrickit/installations/cancel", "v1/mk/off"},
        {"v1/tester/tickets/42/messages/7/uploads/9", "v1/t/k/42/m/7/up/9"},
        {"v1/tester/tickets//submit", "v1/tester/tickets//submit"},
        {"v1/events/", "v1/events/"},
        {"V1/events", "V1/events"},
        {"v1/tester/tickets/:id", "v1/t/k/:id"},
        {"v1/account/lists/abc", "v1/a/l/abc"},
        {"", ""},
        {"nowhere/at/all", "nowhere/at/all"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WelkorClientRoutes::path(c.route, true), c.expected) << c.route;
        EXPECT_EQ(WelkorClientRoutes::path(c.route, false), c.route) << c.route;
    }
}

TEST(Routes, ConcurrentFirstUseAgrees) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                if (WelkorClientRoutes::path("v1/tester/tickets/1/submit", true) != "v1/t/k/1/go") ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Errors, Descriptions) {
    EXPECT_EQ(WelkorError::invalidEventName("apple_test").errorDescription(),
              "Invalid or reserved custom event name: apple_test");
    EXPECT_EQ(WelkorError::invalidProperty("Numbers must be finite").errorDescription(), "Numbers must be finite");
    EXPECT_EQ(WelkorError::notConfigured().errorDescription(), "KTWelkorLite is not configured");
    EXPECT_EQ(WelkorError::persistenceFailed().errorDescription(), "KTWelkorLite could not persist the event queue");
    EXPECT_EQ(WelkorError::staleIdentity().errorDescription(), "The event was created with a replaced Welkor user identity");
    EXPECT_EQ(WelkorDataErasureError::rejected(500).errorDescription(), "The server rejected data erasure (HTTP 500).");
    EXPECT_EQ(WelkorError::notConfigured(), WelkorError::notConfigured());
    EXPECT_FALSE(WelkorError::invalidField("a") == WelkorError::invalidField("b"));
    EXPECT_EQ(WelkorDataErasureError::rejected(403), WelkorDataErasureError::rejected(403));
    EXPECT_FALSE(WelkorDataErasureError::rejected(403) == WelkorDataErasureError::rejected(404));
    EXPECT_EQ(encodeErasureRequest({"u", "i", std::nullopt}), R"({"installation_id":"i","user_id":"u"})");
    EXPECT_EQ(decodeErasureRequest(R"({"user_id":"u","installation_id":"i","identifier_for_vendor":"v"})"),
              (WelkorDataErasureRequest{"u", "i", "v"}));
    EXPECT_EQ(decodeErasureResponse(R"({"status":"deleted","x":1})").status, "deleted");
    EXPECT_ANY_THROW(decodeErasureResponse("{}"));
}

TEST(EventNames, CustomAndDecode) {
    const std::string longest(64, 'a');
    EXPECT_EQ(WelkorEventName::custom("a").rawValue(), "a");
    EXPECT_EQ(WelkorEventName::custom(longest).rawValue(), longest);
    for (std::string bad : {std::string(65, 'a'), std::string("Abc"), std::string("1abc"), std::string("_abc"),
                            std::string("a-b"), std::string("a b"), std::string(""), std::string("caf\xc3\xa9"),
                            std::string("custom_event"), std::string("session_start"), std::string("apple_test"),
                            std::string("identity_linked")}) {
        EXPECT_EQ(errorText([&] { WelkorEventName::custom(bad); }), "Invalid or reserved custom event name: " + bad);
    }
    EXPECT_EQ(WelkorEventName::decode("session_start"), WelkorEventName::sessionStart());
    EXPECT_THROW(WelkorEventName::decode("apple_notification"), WelkorError);
    EXPECT_THROW(WelkorEventName::decode("Session"), WelkorError);
    const auto& catalog = WelkorEventName::standardCatalog();
    ASSERT_EQ(catalog.size(), 34u);
    EXPECT_EQ(catalog.front().rawValue(), "first_launch");
    EXPECT_EQ(catalog.back().rawValue(), "winback_dismissed");
}

TEST(Events, ValidationTexts) {
    auto props = [](int n) {
        WelkorProperties p;
        for (int i = 0; i < n; ++i) p["k" + std::to_string(i)] = true;
        return p;
    };
    const std::string astral = "\xf0\x9f\x98\x80";  // two UTF-16 code units
    std::string name64;
    for (int i = 0; i < 32; ++i) name64 += astral;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        WelkorProperties properties;
        const char* expected;
    } cases[] = {
        {props(20), ""},
        {props(21), "At most 20 properties are allowed"},
        {{{std::string(64, 'n'), 1.0}}, ""},
        {{{name64, 1.0}}, ""},
        {{{std::string(65, 'n'), 1.0}}, "Property keys must contain 1...64 UTF-16 code units"},
        {{{"", 1.0}}, "Property keys must contain 1...64 UTF-16 code units"},
        {{{"v", std::string(200, 'x')}}, ""},
        {{{"v", std::string("")}}, ""},
        {{{"v", std::string(201, 'x')}}, "String property values cannot exceed 200 UTF-16 code units"},
        {{{"v", 0.0}, {"w", -3.5}}, ""},
        {{{"v", inf}}, "Numbers must be finite"},
        {{{"v", -inf}}, "Numbers must be finite"},
        {{{"v", std::nan("")}}, "Numbers must be finite"},
    };
    for (const auto& c : cases) {
        const auto got = errorText([&] { validateProperties(c.properties); });
        EXPECT_EQ(got, *c.expected ? std::string(c.expected) : "<no error>");
    }

    auto priced = [](std::string price) {
        WelkorEvent::Fields f;
        f.price = std::move(price);
        return errorText([&] { WelkorEvent(WelkorEventName::purchaseSuccess(), f); });
    };
    const std::string priceText = "price must have at most 29 integer and 9 fractional decimal digits";
    for (std::string ok : std::vector<std::string>{"0", "0.5", "19.99", std::string(29, '9'), "1.123456789", "1.50"})
        EXPECT_EQ(priced(ok), "<no error>") << ok;
    for (std::string bad : std::vector<std::string>{"01", "1.", ".5", "-1", "1e3", "1,5", "1.1234567890", "1" + std::string(29, '0'), ""})
        EXPECT_EQ(priced(bad), priceText) << bad;

    auto currency = [](std::string text) {
        WelkorEvent::Fields f;
        f.currency = std::move(text);
        return errorText([&] { WelkorEvent(WelkorEventName::purchaseSuccess(), f); });
    };
    EXPECT_EQ(currency("EUR"), "<no error>");
    for (std::string bad : {"eur", "EURO", "EU", ""})
        EXPECT_EQ(currency(bad), "currency must contain exactly 3 uppercase letters");

    WelkorEvent::Fields both;
    both.productID = std::string(201, 'p');
    both.price = "bad";
    EXPECT_EQ(errorText([&] { WelkorEvent(WelkorEventName::purchaseSuccess(), both); }),
              "product_id exceeds 200 UTF-16 code units");
    WelkorEvent::Fields original;
    original.originalTransactionID = std::string(201, 'o');
    EXPECT_EQ(errorText([&] { WelkorEvent(WelkorEventName::purchaseSuccess(), original); }),
              "original_transaction_id exceeds 200 UTF-16 code units");
    EXPECT_EQ(errorText([] { validateFieldLength(std::string(200, 'x'), "product_id", 200); }), "<no error>");

    const auto custom = WelkorEvent::custom("tapped", {{"a", true}});
    EXPECT_EQ(custom.fields().price, std::nullopt);
    EXPECT_EQ(custom.fields().environment, std::nullopt);
}

TEST(Events, PropertyJson) {
    EXPECT_EQ(propertyFromJson(nlohmann::json("1")), WelkorPropertyValue(std::string("1")));
    EXPECT_EQ(propertyFromJson(nlohmann::json(1)), WelkorPropertyValue(1.0));
    EXPECT_EQ(propertyFromJson(nlohmann::json(false)), WelkorPropertyValue(false));
    for (const auto& bad : {nlohmann::json::array(), nlohmann::json::object(), nlohmann::json()})
        EXPECT_EQ(errorText([&] { propertyFromJson(bad); }), "Properties support only strings, numbers, and booleans");
    EXPECT_EQ(errorText([] { propertyToJson(std::numeric_limits<double>::infinity()); }), "Numbers must be finite");
}

TEST(Events, EnvironmentsAndChannels) {
    EXPECT_EQ(environmentFromRaw("sandbox"), WelkorEnvironment::sandbox);
    for (auto bad : {"Sandbox", "prod", ""}) EXPECT_EQ(environmentFromRaw(bad), std::nullopt);
    EXPECT_EQ(channelFromRaw("tf"), WelkorDistributionChannel::testFlight);
    EXPECT_EQ(channelFromRaw("unknown"), WelkorDistributionChannel::unknown);
    for (auto bad : {"testFlight", "test_flight", "TF", "appStore"}) EXPECT_EQ(channelFromRaw(bad), std::nullopt);
    EXPECT_EQ(rawValue(WelkorDistributionChannel::appStore), "app_store");
    EXPECT_EQ(channelForReceipt(std::string("sandboxReceipt")), WelkorDistributionChannel::testFlight);
    EXPECT_EQ(channelForReceipt(std::string("receipt")), WelkorDistributionChannel::appStore);
    EXPECT_EQ(detectedDistributionChannel(), WelkorDistributionChannel::unknown);
}

TEST(Metadata, UuidCheck) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"0f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b", true},
        {"0F8E2C1A-5B6D-4E7F-AA0B-1C2D3E4F5A6B", true},
        {"0f8e2c1a-5b6d-3e7f-9a0b-1c2d3e4f5a6b", false},
        {"0f8e2c1a-5b6d-4e7f-ca0b-1c2d3e4f5a6b", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"0f8e2c1a5b6d4e7f9a0b1c2d3e4f5a6b", false},
        {"0f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6g", false},
        {"{f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isWelkorUUIDv4(c.text), c.expected) << c.text;
}

TEST(Metadata, LengthRuleAndPlatformValues) {
    const auto m = WelkorAppMetadata::make("com.quellmark.orbenvaile", std::string(51, '1'), std::nullopt,
                                           std::string(50, '2'), "6.1.0");
    EXPECT_EQ(m.appVersion, std::nullopt);
    EXPECT_EQ(m.buildNumber, std::nullopt);
    EXPECT_EQ(m.sdkVersion, std::string(50, '2'));
    EXPECT_EQ(m.platform, "linux");
    EXPECT_EQ(m.deviceFamily, "other");
    EXPECT_EQ(m.identifierForVendor, std::nullopt);
    EXPECT_EQ(errorText([] { WelkorAppMetadata::make("", {}, {}, {}, {}); }), "The host app has no bundle identifier");

    EXPECT_EQ(osVersionFromRelease("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(osVersionFromRelease("5.15"), "5.15.0");
    EXPECT_EQ(osVersionFromRelease("6.8.12+rt"), "6.8.12");
    EXPECT_EQ(osVersionFromRelease("x"), std::nullopt);
    const auto current = WelkorAppMetadata::current("1.5.21");
    EXPECT_EQ(current.bundleID, "com.quellmark.orbenvaile");
    ASSERT_TRUE(current.osVersion.has_value());
    EXPECT_EQ(std::count(current.osVersion->begin(), current.osVersion->end(), '.'), 2);
}

TEST(Metadata, ResolutionWait) {
    WelkorUUIDResolution early;
    early.finish();
    EXPECT_TRUE(early.wait(std::chrono::milliseconds(0)));
    WelkorUUIDResolution late;
    EXPECT_FALSE(late.wait(std::chrono::milliseconds(1)));
    std::thread finisher([&] {
        late.finish();
        late.finish();
    });
    EXPECT_TRUE(late.wait(std::chrono::seconds(30)));
    finisher.join();
}

TEST(Json, WriterRules) {
    nlohmann::json value = {{"b", 2500.0}, {"a", "x/y"}, {"c", {{"z", 0.1}, {"y", true}}}, {"d", nlohmann::json::array({1, -2})}};
    EXPECT_EQ(writeJson(value), R"({"a":"x\/y","b":2500,"c":{"y":true,"z":0.1},"d":[1,-2]})");
    EXPECT_EQ(writeJson(nlohmann::json("a\"\\\n\x01")), R"("a\"\\\n\u0001")");
    EXPECT_EQ(writeJson(nlohmann::json(721234567.125)), "721234567.125");
    EXPECT_EQ(errorText([] { writeJson(nlohmann::json(std::nan(""))); }), "Numbers must be finite");
    EXPECT_EQ(snakeCase("identifierForVendor"), "identifier_for_vendor");
    EXPECT_EQ(snakeCase("canonicalUserId"), "canonical_user_id");
    EXPECT_EQ(snakeCase("installationID"), "installation_id");
    EXPECT_EQ(snakeCase("dataBase64"), "data_base64");
}

namespace {

WelkorEventPayload fullPayload() {
    WelkorEventPayload p;
    p.eventId = "1f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.eventAt = welkorTimestamp(1714566896789);
    p.bundleId = "com.quellmark.orbenvaile";
    p.eventName = "purchase_success";
    p.userId = "2f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.canonicalUserId = "c";
    p.appAccountToken = "3f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.installationId = "4f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.identifierForVendor = "v";
    p.sessionId = "s";
    p.environment = "production";
    p.distributionChannel = "unknown";
    p.platform = "linux";
    p.appVersion = "0.1.0";
    p.buildNumber = "1";
    p.sdkVersion = "1.5.21";
    p.deviceFamily = "other";
    p.osVersion = "6.1.0";
    p.productId = "pro";
    p.transactionId = "t";
    p.originalTransactionId = "o";
    p.price = "1.50";
    p.currency = "EUR";
    p.properties = WelkorProperties{{"Plan", std::string("yearly")}, {"count", 3.0}};
    return p;
}

}  // namespace

TEST(Payload, KeysInOrderPriceAsTextAndStableBytes) {
    const auto p = fullPayload();
    EXPECT_EQ(p.eventAt, "2024-05-01T12:34:56.789Z");
    const auto json = payloadToJson(p);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "app_account_token", "app_version", "build_number", "bundle_id", "canonical_user_id", "currency",
        "device_family", "distribution_channel", "environment", "event_at", "event_id", "event_name",
        "identifier_for_vendor", "installation_id", "original_transaction_id", "os_version", "platform", "price",
        "product_id", "properties", "schema_version", "sdk_version", "session_id", "transaction_id", "user_id"};
    EXPECT_EQ(keys, expected);
    const auto text = writeJson(json);
    EXPECT_NE(text.find(R"("price":"1.50")"), std::string::npos);
    EXPECT_NE(text.find(R"("properties":{"Plan":"yearly","count":3})"), std::string::npos);
    EXPECT_EQ(writeJson(payloadToJson(p)), text);
    EXPECT_EQ(payloadFromJson(nlohmann::json::parse(text)), p);

    WelkorEventPayload minimal = p;
    minimal.properties.reset();
    minimal.canonicalUserId.reset();
    minimal.price.reset();
    const auto small = writeJson(payloadToJson(minimal));
    EXPECT_EQ(small.find("properties"), std::string::npos);
    EXPECT_EQ(small.find("canonical_user_id"), std::string::npos);
    EXPECT_EQ(small.find("null"), std::string::npos);
}

TEST(Payload, ReadingIsStrictOnRequiredKeysAndLenientOnUnknownOnes) {
    auto json = payloadToJson(fullPayload());
    json["future_key"] = 7;
    EXPECT_NO_THROW(payloadFromJson(json));
    auto missing = json;
    missing.erase("user_id");
    EXPECT_ANY_THROW(payloadFromJson(missing));
    auto wrongType = json;
    wrongType["schema_version"] = "1";
    EXPECT_ANY_THROW(payloadFromJson(wrongType));
    auto badProperty = json;
    badProperty["properties"]["x"] = nlohmann::json::array();
    EXPECT_THROW(payloadFromJson(badProperty), WelkorError);
    const auto batch = encodeBatch(std::vector<WelkorEventPayload>{fullPayload(), fullPayload()});
    EXPECT_EQ(batch.rfind(R"({"events":[{"app_account_token")", 0), 0u);
    EXPECT_EQ(decodeBatch(batch).size(), 2u);
}
