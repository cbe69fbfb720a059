#include "HostFixture.hpp"

namespace Orbenvaile::live {
namespace {

using namespace OrbenvaileLiveTesting;

struct PasswordsTest : HostFixture {
    std::unique_ptr<LiveHost> h;

    void SetUp() override {
        LiveHost::Deps deps = HostFixture::deps(false);
        deps.passwordFlags = [this] { return std::pair{store.own.has_value(), store.curtain.has_value()}; };
        h = std::make_unique<LiveHost>(std::move(deps), LiveHost::Config{});
    }

    std::optional<std::optional<CoreError>> setOwn(const std::string& p) {
        std::optional<std::optional<CoreError>> out;
        h->setOwnDevicesPassword(p, [&](std::optional<CoreError> e) { out = e; });
        clock.runPending();
        return out;
    }
};

TEST_F(PasswordsTest, OwnDevicesPasswordTable) {
    h->startHosting();
    auto& engine = *engines.last;
    struct Row {
        std::string password;
        std::string logLine;
        bool hasPassword;
    };
    for (const Row& r : {Row{"correct horse", "own-devices password set", true}, Row{"", "own-devices password removed", false}}) {
        emitted.clear();
        const auto result = setOwn(r.password);
        ASSERT_TRUE(result) << r.password;
        EXPECT_FALSE(*result);
        EXPECT_EQ(engine.calls.back(), "reloadPassword") << "the running host reads it at once";
        EXPECT_EQ(logs.back(), r.logLine);
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(std::get<events::Hosting>(emitted[0]).snapshot.hasOwnDevicesPassword, r.hasPassword);
    }
    for (const auto& label : store.threads) EXPECT_EQ(label, "orbenvaile.work");

    engine.reloadFails = true;
    ASSERT_TRUE(setOwn("again"));
    EXPECT_EQ(logs[logs.size() - 2], "reload password: record unreadable");
    EXPECT_EQ(logs.back(), "own-devices password set");
}

TEST_F(PasswordsTest, NotHostingOnlyTheRecordChangesAndAFailureTouchesNothing) {
    ASSERT_TRUE(setOwn("pw"));
    EXPECT_EQ(store.own, "pw");
    EXPECT_TRUE(engines.attempts.empty());

    store.fails = true;
    logs.clear();
    emitted.clear();
    const auto result = setOwn("other");
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->message(), "The keyring is locked.");
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(emitted.empty());
}

TEST_F(PasswordsTest, CurtainPassword) {
    std::optional<CoreError> error{CoreError::other("not called")};
    h->setCurtainPassword("up", [&](std::optional<CoreError> e) { error = e; });
    clock.runPending();
    EXPECT_FALSE(error);
    EXPECT_TRUE(h->snapshot.hasCurtainPassword);
    EXPECT_TRUE(logs.empty()) << "nothing is logged for the curtain password";

    std::vector<bool> answers;
    h->curtainPasswordMatches("up", [&](bool b) { answers.push_back(b); });
    h->curtainPasswordMatches("down", [&](bool b) { answers.push_back(b); });
    h->curtainPasswordIsSet([&](bool b) { answers.push_back(b); });
    EXPECT_TRUE(answers.empty()) << "answered off the main executor";
    clock.runPending();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));

    store.fails = true;
    h->curtainPasswordIsSet([&](bool b) { answers.push_back(b); });
    clock.runPending();
    EXPECT_FALSE(answers.back()) << "an error counts as not set";
}

TEST_F(PasswordsTest, GuestCodes) {
    try {
        h->newGuestCode();
        FAIL() << "no code without hosting";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), LiveHost::notOpen);
    }
    h->startHosting();
    const auto first = h->newGuestCode();
    const auto second = h->newGuestCode();
    EXPECT_NE(first, second);
    EXPECT_EQ(engines.last->guestCode, second) << "only the newest code is accepted";
    EXPECT_EQ(logs.back(), "guest code made");
}

}  // namespace
}  // namespace Orbenvaile::live
