#include "Orbenvaile/LiveCore/BackendConfigs.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile::live {
namespace {

LiveConfig backend(std::string host, std::optional<std::vector<std::uint8_t>> key) {
    LiveConfig c;
    c.relayHost = std::move(host);
    c.relayPort = 3479;
    c.relayPublicKey = std::move(key);
    c.pushURL = "https://push.example/ring";
    return c;
}

// Every side names the relay the settings name, or none of them does: a side left without it is how
// hosting and viewing once never used the relay while calls did.
TEST(BackendConfigs, EverySideTakesTheRelayOrNoneDoes) {
    const std::vector<std::uint8_t> key(32, 0xab);
    struct Row {
        const char* what;
        LiveConfig backend;
        bool relay;
    } rows[] = {
        {"address and key", backend("relay.example.net", key), true},
        {"no address", backend("", key), false},
        {"no key", backend("relay.example.net", std::nullopt), false},
        {"nothing set", LiveConfig{}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto host = hostConfigOf(row.backend, "1.0 (7)");
        const auto viewing = viewingConfigOf(row.backend, "1.0 (7)");
        const auto call = callConfigOf(row.backend, "1.0 (7)");
        EXPECT_EQ(host.build, "1.0 (7)");
        EXPECT_EQ(viewing.build, "1.0 (7)");
        EXPECT_EQ(call.build, "1.0 (7)");
        EXPECT_EQ(call.pushURL, row.backend.pushURL);
        EXPECT_EQ(call.relayUsable(), row.relay);
        if (row.relay) {
            EXPECT_EQ(host.relayHost, "relay.example.net");
            EXPECT_EQ(host.relayPort, 3479);
            EXPECT_EQ(host.relayPublicKey, std::string(32, '\xab'));
            EXPECT_EQ(viewing.relayHost, "relay.example.net");
            EXPECT_EQ(viewing.relayPort, 3479);
            EXPECT_EQ(viewing.relayPublicKey, OrbenvaileEngine::Data(key));
            EXPECT_EQ(call.relayHost, "relay.example.net");
            EXPECT_EQ(call.relayPort, 3479);
        } else {
            EXPECT_EQ(host.relayHost, "");
            EXPECT_FALSE(host.relayPublicKey);
            EXPECT_EQ(viewing.relayHost, "");
            EXPECT_FALSE(viewing.relayPublicKey);
            EXPECT_EQ(call.relayHost, "");
        }
    }
}

}  // namespace
}  // namespace Orbenvaile::live
