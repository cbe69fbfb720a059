// Deleting the account against the stand-in: the recent sign-in window, sole admins, what is left
// behind (nothing), and the identity service's answers.
#include <gtest/gtest.h>

#include "account/directory_engine_fixture.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

constexpr std::int64_t kSignedInS = 1'700'000'000;

class DeletionTest : public DirectoryEngineTest {
protected:
    void SetUp() override {
        standin_.set_auth_time(kSignedInS);
        sign_in_as("u-me");
        now_ = kSignedInS * 1000 + 239'999;
    }
    Outcome<Ok> delete_account(bool handing_over) {
        auto s = state();
        return run<Ok>("account::delete_account_task", [=] { return delete_account_task(s, handing_over); });
    }
    std::string identity_path() const { return "/v1/accounts:delete"; }
};

TEST_F(DeletionTest, TheRecentSignInWindowEndsAt240000) {
    now_ = kSignedInS * 1000 + 240'000;
    EXPECT_EQ(delete_account(true).error(), model::AccountError{model::AccountError::RecentSignInRequired{}});
    EXPECT_EQ(standin_.log().size(), 0u);
    now_ = kSignedInS * 1000 + 239'999;
    ASSERT_TRUE(delete_account(true).ok());
    EXPECT_EQ(standin_.deleted_accounts(), std::vector<std::string>{"u-me"});
    EXPECT_FALSE(identity::load_session(*secrets_));
}

TEST_F(DeletionTest, SoleAdminNamesTheTeamsAndChangesNothing) {
    put_team("t1", "beta", {"u-me"}, {"u-me", "u-b"});
    put_team("t2", "Alpha", {"u-me"}, {"u-me", "u-c"}, {{"u-c", {std::nullopt, "Cleo"}}});
    auto s = state();
    auto listed = run<std::vector<model::HandoverRecord>>("account::handovers_task", [=] { return handovers_task(s); });
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0].group_name, "Alpha");
    EXPECT_EQ(listed.value()[0].successor_label, "Cleo");
    standin_.clear_log();
    const model::AccountError sole{model::AccountError::SoleAdmin{{"Alpha", "beta"}}};
    EXPECT_EQ(delete_account(false).error(), sole);
    EXPECT_EQ(directory_writes(), 0u);

    ASSERT_TRUE(delete_account(true).ok());
    const auto t1 = standin_.document("groups/t1");
    ASSERT_TRUE(t1);
    EXPECT_EQ((*t1)["fields"]["admins"]["arrayValue"]["values"], nlohmann::json::parse(R"([{"stringValue":"u-b"}])"));
    EXPECT_EQ((*t1)["fields"]["members"]["arrayValue"]["values"], nlohmann::json::parse(R"([{"stringValue":"u-b"}])"));
}

TEST_F(DeletionTest, IdentityServiceAnswers) {
    using E = model::AccountError;
    struct Case {
        std::string code;
        std::optional<E> expected;  // none: success
    };
    const std::vector<Case> cases = {
        {"USER_NOT_FOUND", std::nullopt},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", E{E::RecentSignInRequired{}}},
        {"TOKEN_EXPIRED", E{E::RecentSignInRequired{}}},
        {"OPERATION_NOT_ALLOWED : no", E{E::Refused{"Sign-in was refused (OPERATION_NOT_ALLOWED)."}}},
    };
    for (const auto& c : cases) {
        sign_in_as("u-me");
        standin_.clear_faults();
        standin_.add_fault("POST", identity_path(), 0,
                           Fault::answer(400, R"({"error":{"code":400,"message":")" + c.code + R"("}})"));
        auto done = delete_account(true);
        if (!c.expected) {
            EXPECT_TRUE(done.ok()) << c.code;
            EXPECT_FALSE(identity::load_session(*secrets_)) << c.code;
        } else {
            ASSERT_FALSE(done.ok()) << c.code;
            EXPECT_EQ(done.error(), *c.expected) << c.code;
            EXPECT_TRUE(identity::load_session(*secrets_)) << c.code;
        }
    }
}

TEST_F(DeletionTest, LeavesNoPhoneNoUndecodableHostAndNoDeviceBehind) {
    put_team("t1", "Crew", {"u-me", "u-b"}, {"u-me", "u-b"});
    put_mac("users/u-me/hosts", host("u-me", 1));
    put_phone("users/u-me/hosts", host("u-me", 2));
    standin_.put_document("users/u-me/hosts/junk", {{"kind", {{"stringValue", "tablet"}}}});
    standin_.put_document("relay/u-me/hosts/" + key_id(1), {});
    standin_.put_document("relay/u-me/hosts/" + key_id(2), {});
    standin_.put_document("relay/u-me/hosts/junk", {});
    put_mac("groups/t1/hosts", host("u-me", 1));
    put_phone("groups/t1/hosts", host("u-me", 2));
    put_mac("groups/t1/hosts", host("u-b", 3));
    for (int i = 0; i < 4501; ++i) standin_.put_document("users/u-me/devices/d" + std::to_string(i), {});
    standin_.put_document("users/u-me/push/p1", {});
    const auto before = standin_.document_count();

    ASSERT_TRUE(delete_account(false).ok());
    // What stays: the team, and the other member's Mac in it.
    EXPECT_EQ(standin_.document_count(), 2u) << before;
    EXPECT_TRUE(standin_.document("groups/t1"));
    EXPECT_TRUE(standin_.document("groups/t1/hosts/" + key_id(3)));
    EXPECT_EQ(standin_.deleted_accounts(), std::vector<std::string>{"u-me"});
}

TEST_F(DeletionTest, ACollectionThatNeverEmptiesStopsBeforeTheIdentity) {
    // A listing that keeps answering the same document: after the last page the deletion stops.
    standin_.put_document("users/u-me/push/p1", {});
    const std::string page = R"({"documents":[{"name":"projects/p1/databases/(default)/documents/users/u-me/devices/d1",
        "fields":{}}]})";
    standin_.add_fault("GET", prefix() + "/users/u-me/devices", 0, Fault::answer(200, page));
    EXPECT_EQ(delete_account(false).error(), other("The Orbenvaile directory answered something unexpected."));
    EXPECT_EQ(standin_.count("POST", identity_path()), 0u);
    EXPECT_EQ(standin_.count("GET", prefix() + "/users/u-me/devices"), 1001u);
    EXPECT_TRUE(identity::load_session(*secrets_));
}

TEST_F(DeletionTest, InvitationsGoByTheirOwnDocumentNames) {
    standin_.put_document("invites/me@example.com/groups/t1",
                          {{"group", {{"stringValue", "../../../users/u-x/hosts/h"}}}, {"groupName", {{"stringValue", "x"}}}});
    standin_.put_document("users/u-x/hosts/h", {});
    ASSERT_TRUE(delete_account(false).ok());
    EXPECT_FALSE(standin_.document("invites/me@example.com/groups/t1"));
    EXPECT_TRUE(standin_.document("users/u-x/hosts/h"));
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
