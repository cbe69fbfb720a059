#include "Orbenvaile/LiveCore/AccountCredential.hpp"

#include <gtest/gtest.h>

#include "testing/live/FakeHostEngine.hpp"

namespace Orbenvaile::live {
namespace {

struct CredentialTest : ::testing::Test {
    OrbenvaileLiveTesting::FakeAccountEngine account;
    OrbenvaileEngine::platform::UserDefaults defaults;

    std::optional<ViewerCredential> credential(const MacRef& mac, std::optional<std::string> uid = "me",
                                               bool withAccount = true) {
        std::optional<ViewerCredential> out;
        bool called = false;
        ensureRegistered(mac, uid, withAccount ? &account : nullptr, defaults, [&](std::optional<ViewerCredential> c) {
            called = true;
            out = std::move(c);
        });
        EXPECT_TRUE(called);
        return out;
    }
};

TEST_F(CredentialTest, TokenOnlyOnTheFirstConnectionToEachOwnMac) {
    account.token = "tok-1";
    EXPECT_EQ(credential({"mac-a", "me"}), (ViewerCredential{"me", "tok-1"}));
    EXPECT_EQ(credential({"mac-a", "me"}), (ViewerCredential{"me", std::nullopt}));
    EXPECT_EQ(credential({"mac-b", "me"}), (ViewerCredential{"me", "tok-1"})) << "the marker is per Mac";
    EXPECT_EQ(defaults.boolean("liveRegisteredAt.mac-a"), true);
    EXPECT_EQ(account.tokenFetches, 2);
}

TEST_F(CredentialTest, FailedFetchStillMarksAndOtherAccountsNeverGetAToken) {
    account.token.reset();  // the fetch fails
    EXPECT_EQ(credential({"mac-a", "me"}), (ViewerCredential{"me", std::nullopt}));
    account.token = "tok";
    EXPECT_EQ(credential({"mac-a", "me"}), (ViewerCredential{"me", std::nullopt})) << "not tried again";

    EXPECT_EQ(credential({"mac-z", "someone-else"}), (ViewerCredential{"me", std::nullopt}));
    EXPECT_FALSE(defaults.boolean("liveRegisteredAt.mac-z"));

    EXPECT_FALSE(credential({"mac-a", "me"}, std::nullopt)) << "signed out";
    EXPECT_FALSE(credential({"mac-a", "me"}, "me", false)) << "no account engine";
}

}  // namespace
}  // namespace Orbenvaile::live
