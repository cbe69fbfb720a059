#include "Orbenvaile/LiveCore/LiveConfig.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "OrbenvaileEngine/platform/TempFolder.hpp"

namespace Orbenvaile {
namespace {

const std::string key64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(LiveConfig, NoFileGivesTheDefaults) {
    OrbenvaileEngine::platform::TempFolder dir("live-config");
    const LiveConfig config = LiveConfig::load(dir.path() / "bin");
    EXPECT_EQ(config, LiveConfig{});
    EXPECT_EQ(config.relayHost, "");
    EXPECT_EQ(config.relayPort, 3478);
    EXPECT_FALSE(config.relayPublicKey);
    EXPECT_FALSE(config.appleRevokeURL);
    EXPECT_FALSE(config.pushURL);
    EXPECT_FALSE(config.endpoints);
    EXPECT_FALSE(config.hasBackend());
    EXPECT_EQ(config.relayProblem(), LiveConfig::relayNotConfigured);
}

TEST(LiveConfig, FileBesideTheProgramComesBeforeTheSharedOne) {
    OrbenvaileEngine::platform::TempFolder dir("live-config");
    std::filesystem::create_directories(dir.path() / "bin");
    write(dir.path() / "share/orbenvaile/backend.json", R"({"RelayHost":"shared.example"})");
    EXPECT_EQ(LiveConfig::load(dir.path() / "bin").relayHost, "shared.example");
    write(dir.path() / "bin/backend.json", R"({"RelayHost":"beside.example"})");
    EXPECT_EQ(LiveConfig::load(dir.path() / "bin").relayHost, "beside.example");
}

TEST(LiveConfig, UnreadableOrNonObjectFilesGiveTheDefaults) {
    for (const char* text : {"", "not json", "[1,2]", "\"RelayHost\"", "{\"RelayHost\": \"a\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LiveConfig::parse(text), LiveConfig{});
    }
}

TEST(LiveConfig, RelayPortTable) {
    const struct {
        const char* value;
        std::uint16_t port;
    } cases[] = {
        {"\"4000\"", 3478}, {"70000", 65535}, {"-5", 0},      {"0", 0},    {"4000", 4000},
        {"4000.9", 4000},   {"true", 3478},   {"null", 3478}, {"[1]", 3478}, {"1e30", 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(LiveConfig::parse(std::string(R"({"RelayPort":)") + c.value + "}").relayPort, c.port);
    }
    EXPECT_EQ(LiveConfig::parse("{}").relayPort, 3478);
}

TEST(LiveConfig, RelayKeyTable) {
    const struct {
        std::string value;
        bool accepted;
    } cases[] = {
        {key64, true},
        {key64 + "\n", true},
        {"  " + key64 + "\t", true},
        {key64.substr(0, 62), false},
        {key64 + "00", false},
        {key64.substr(0, 63), false},
        {key64.substr(0, 10) + "g" + key64.substr(11), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const nlohmann::json doc{{"RelayHost", "relay.example"}, {"RelayPublicKey", c.value}};
        const LiveConfig config = LiveConfig::parse(doc.dump());
        EXPECT_EQ(config.relayPublicKey.has_value(), c.accepted);
        EXPECT_EQ(config.relayProblem().has_value(), !c.accepted);
    }
    const auto key = LiveConfig::parse(nlohmann::json{{"RelayPublicKey", key64}}.dump()).relayPublicKey;
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[31], 0xff);
    // A key without a host is still a relay problem.
    EXPECT_EQ(LiveConfig::parse(nlohmann::json{{"RelayPublicKey", key64}}.dump()).relayProblem(),
              LiveConfig::relayNotConfigured);
}

TEST(LiveConfig, AddressTable) {
    const struct {
        const char* value;
        std::optional<std::string> kept;
    } cases[] = {
        {"  https://push.example/ring  ", "https://push.example/ring"},
        {"https://push.example", "https://push.example"},
        {"http://push.example/ring", std::nullopt},
        {"HTTPS://push.example/ring", std::nullopt},
        {"Https://push.example/ring", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://push example/", std::nullopt},
        {"push.example/ring", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const LiveConfig config =
            LiveConfig::parse(nlohmann::json{{"PushURL", c.value}, {"AppleRevokeURL", c.value}, {"AppleRedirectURI", c.value}}.dump());
        EXPECT_EQ(config.pushURL, c.kept);
        EXPECT_EQ(config.appleRevokeURL, c.kept);
        EXPECT_EQ(config.appleRedirectURI, c.kept);
    }
    EXPECT_FALSE(LiveConfig::parse(R"({"PushURL": 5})").pushURL);
}

TEST(LiveConfig, TextsAreTrimmedStringsOnly) {
    const LiveConfig config = LiveConfig::parse(R"({
        "RelayHost": " relay.example\n", "ProjectID": 42, "ProjectNumber": "123",
        "FirebaseAPIKey": "key", "GoogleClientID": "client.apps"})");
    EXPECT_EQ(config.relayHost, "relay.example");
    EXPECT_EQ(config.projectID, "");
    EXPECT_FALSE(config.hasBackend());
    const LiveConfig full =
        LiveConfig::parse(R"({"ProjectID":"p","ProjectNumber":"1","FirebaseAPIKey":"k","GoogleClientID":" "})");
    EXPECT_TRUE(full.hasBackend());
    EXPECT_FALSE(full.hasGoogleSignIn());
    EXPECT_TRUE(LiveConfig::parse(R"({"ProjectID":"p","ProjectNumber":"1","FirebaseAPIKey":"k","GoogleClientID":"g"})")
                    .hasGoogleSignIn());
}

TEST(LiveConfig, EndpointsAreOverridesOnlyWhereGiven) {
    EXPECT_FALSE(LiveConfig::parse(R"({"Endpoints": "http://127.0.0.1:1"})").endpoints);
    const LiveConfig config = LiveConfig::parse(R"({"Endpoints": {
        "IdentityToolkit": "http://127.0.0.1:9/identity ", "Firestore": "http://127.0.0.1:9/v1",
        "TokenKeys": 7, "GoogleToken": ""}})");
    ASSERT_TRUE(config.endpoints);
    EXPECT_EQ(config.endpoints->identityToolkit, "http://127.0.0.1:9/identity");
    EXPECT_EQ(config.endpoints->firestore, "http://127.0.0.1:9/v1");
    EXPECT_EQ(config.endpoints->googleToken, "");
    EXPECT_FALSE(config.endpoints->secureToken);
    EXPECT_FALSE(config.endpoints->googleAuthorization);
    EXPECT_FALSE(config.endpoints->tokenKeys);
}

// The telemetry values pass as written; the telemetry set-up judges them and runs without sharing when unusable.
TEST(LiveConfig, TelemetryValuesArePassedOn) {
    EXPECT_FALSE(LiveConfig::parse("{}").telemetryServiceRoot);
    EXPECT_FALSE(LiveConfig::parse(R"({"TelemetryAppKey": 7})").telemetryAppKey);
    const LiveConfig config = LiveConfig::parse(
        R"({"TelemetryServiceRoot": " https://telemetry.example ", "TelemetryAppKey": "abc123"})");
    EXPECT_EQ(config.telemetryServiceRoot, "https://telemetry.example");
    EXPECT_EQ(config.telemetryAppKey, "abc123");
}

TEST(LiveOptions, AlwaysTheDefaults) {
    const LiveOptions options;
    EXPECT_FALSE(options.instance);
    EXPECT_EQ(options.loopbackAs, "owner");
    EXPECT_EQ(options.loopbackSeconds, 20.0);
    EXPECT_EQ(options.dotted("com.quellmark.orbenvaile.engine"), "com.quellmark.orbenvaile.engine");
    LiveOptions test;
    test.instance = "test";
    EXPECT_EQ(test.dotted("orbenvaile"), "orbenvaile.test");
    EXPECT_EQ(test.hyphenated("Orbenvaile"), "Orbenvaile-test");
}

}  // namespace
}  // namespace Orbenvaile
