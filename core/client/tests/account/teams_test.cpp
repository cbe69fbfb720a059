// Teams and invitations against the stand-in, and ids from other accounts' documents that must
// not reach a path.
#include <gtest/gtest.h>

#include "account/directory_engine_fixture.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

class TeamsTest : public DirectoryEngineTest {
protected:
    void SetUp() override { sign_in_as("u-me", " Me@Example.com "); }

    Outcome<Ok> call(std::function<Status<model::AccountError>(std::shared_ptr<AccountEngineState>)> body) {
        auto s = state();
        return run<Ok>("account::team_task", [=] { return body(s); });
    }
    nlohmann::json field(const std::string& path, const std::string& name) {
        auto doc = standin_.document(path);
        return doc ? (*doc)["fields"].value(name, nlohmann::json()) : nlohmann::json();
    }
};

TEST_F(TeamsTest, CreateTrimsAndCutsTheName) {
    auto s = state();
    auto made = run<model::TeamRecord>("account::create_team_task",
                                       [=] { return create_team_task(s, "  " + std::string(61, 'x') + " "); });
    ASSERT_TRUE(made.ok()) << reason_of(made.error());
    EXPECT_EQ(made.value().name, std::string(60, 'x'));
    ASSERT_EQ(made.value().people.size(), 1u);
    EXPECT_EQ(made.value().people[0].label, "me@example.com");
    EXPECT_TRUE(made.value().people[0].admin);
    EXPECT_TRUE(standin_.document("groups/" + made.value().id));
}

TEST_F(TeamsTest, InviteNormalisesTheEmailAndRefusesAMissingTeam) {
    put_team("t1", "Crew", {"u-me"}, {"u-me"});
    ASSERT_TRUE(call([](auto s) { return invite_task(s, "t1", "  Ann@Example.COM "); }).ok());
    EXPECT_EQ(field("invites/ann@example.com/groups/t1", "invitedByEmail")["stringValue"], "me@example.com");
    EXPECT_EQ(call([](auto s) { return invite_task(s, "t9", "ann@example.com"); }).error(),
              refused_error(kDirectoryRefused));
    EXPECT_FALSE(standin_.document("invites/ann@example.com/groups/t9"));
}

TEST_F(TeamsTest, AcceptJoinsAndUsesTheInvitationInOneCommit) {
    put_team("t1", "Crew", {"u-a"}, {"u-a"});
    standin_.put_document("invites/me@example.com/groups/t1",
                          {{"group", {{"stringValue", "t1"}}}, {"groupName", {{"stringValue", "Crew"}}}});
    ASSERT_TRUE(call([](auto s) { return accept_invite_task(s, "t1"); }).ok());
    EXPECT_EQ(field("groups/t1", "members")["arrayValue"]["values"].size(), 2u);
    EXPECT_EQ(field("groups/t1", "people")["mapValue"]["fields"]["u-me"]["mapValue"]["fields"]["email"]["stringValue"],
              "me@example.com");
    EXPECT_FALSE(standin_.document("invites/me@example.com/groups/t1"));
    // A deleted team fails the commit as a whole.
    standin_.put_document("invites/me@example.com/groups/t2", {{"group", {{"stringValue", "t2"}}}});
    EXPECT_FALSE(call([](auto s) { return accept_invite_task(s, "t2"); }).ok());
    EXPECT_TRUE(standin_.document("invites/me@example.com/groups/t2"));
}

TEST_F(TeamsTest, TheJoinsFieldPathQuotesTheUid) {
    sign_in_as("u`me\\.x", "me@example.com");
    put_team("t1", "Crew", {"u-a"}, {"u-a"});
    ASSERT_TRUE(call([](auto s) { return accept_invite_task(s, "t1"); }).ok());
    const auto people = field("groups/t1", "people")["mapValue"]["fields"];
    ASSERT_TRUE(people.contains("u`me\\.x")) << people.dump();
    EXPECT_EQ(people.size(), 1u);
}

TEST_F(TeamsTest, HostileGroupsSendNothing) {
    for (const std::string& group : std::vector<std::string>{".", "..", "a/b", "", std::string(1501, 'g')}) {
        EXPECT_EQ(call([=](auto s) { return accept_invite_task(s, group); }).error(), other("not a directory id"));
        EXPECT_EQ(call([=](auto s) { return decline_invite_task(s, group); }).error(), other("not a directory id"));
        EXPECT_EQ(call([=](auto s) { return leave_team_task(s, group); }).error(), other("not a directory id"));
    }
    EXPECT_EQ(standin_.log().size(), 0u);
}

TEST_F(TeamsTest, AMembersEmailThatIsNoSegmentIsNotFollowed) {
    put_team("t1", "Crew", {"u-me"}, {"u-me", "u-b"}, {{"u-b", {"../../groups/t1", std::nullopt}}});
    EXPECT_EQ(call([](auto s) { return remove_member_task(s, "t1", "u-b"); }).error(), other("not a directory id"));
    EXPECT_TRUE(standin_.document("groups/t1"));
    EXPECT_EQ(directory_writes(), 0u);
}

TEST_F(TeamsTest, InvitationsNeedAnEmail) {
    sign_in_as("u-me", std::nullopt);
    EXPECT_EQ(call([](auto s) { return accept_invite_task(s, "t1"); }).error(),
              refused_error("Invitations need an account with an email."));
    EXPECT_EQ(call([](auto s) { return decline_invite_task(s, "t1"); }).error(),
              refused_error("Invitations need an account with an email."));
    EXPECT_EQ(standin_.log().size(), 0u);
}

TEST_F(TeamsTest, LeavingAsTheOnlyAdminIsRefused) {
    put_team("t1", "Crew", {"u-me"}, {"u-me", "u-b"});
    put_mac("groups/t1/hosts", host("u-me", 1));
    EXPECT_EQ(call([](auto s) { return leave_team_task(s, "t1"); }).error(), refused_error(kLastAdmin));
    EXPECT_TRUE(standin_.document("groups/t1/hosts/" + key_id(1)));
    EXPECT_EQ(directory_writes(), 0u);
}

TEST_F(TeamsTest, TheLastMemberTakesEveryHostDocumentWithTheTeam) {
    put_team("t1", "Crew", {"u-me"}, {"u-me"});
    put_mac("groups/t1/hosts", host("u-me", 1));
    put_mac("groups/t1/hosts", host("u-gone", 2));
    put_phone("groups/t1/hosts", host("u-me", 3));
    standin_.put_document("groups/t1/hosts/junk", {{"name", {{"integerValue", "1"}}}});
    ASSERT_TRUE(call([](auto s) { return leave_team_task(s, "t1"); }).ok());
    EXPECT_EQ(standin_.document_count(), 0u);
}

TEST_F(TeamsTest, LeavingTakesMyMacsAndPhonesAndMe) {
    put_team("t1", "Crew", {"u-me", "u-b"}, {"u-me", "u-b"}, {{"u-me", {"me@example.com", std::nullopt}}});
    put_mac("groups/t1/hosts", host("u-me", 1));
    put_phone("groups/t1/hosts", host("u-me", 2));
    put_mac("groups/t1/hosts", host("u-b", 3));
    ASSERT_TRUE(call([](auto s) { return leave_team_task(s, "t1"); }).ok());
    EXPECT_FALSE(standin_.document("groups/t1/hosts/" + key_id(1)));
    EXPECT_FALSE(standin_.document("groups/t1/hosts/" + key_id(2)));
    EXPECT_TRUE(standin_.document("groups/t1/hosts/" + key_id(3)));
    EXPECT_EQ(field("groups/t1", "members")["arrayValue"]["values"], nlohmann::json::parse(R"([{"stringValue":"u-b"}])"));
    EXPECT_EQ(field("groups/t1", "people")["mapValue"].value("fields", nlohmann::json::object()).size(), 0u);
    EXPECT_TRUE(field("groups/t1", "createdAt").contains("timestampValue"));
}

TEST_F(TeamsTest, RemovingAMemberTakesTheirInvitationAndHosts) {
    put_team("t1", "Crew", {"u-me"}, {"u-me", "u-b"}, {{"u-b", {"B@Example.com", std::nullopt}}});
    standin_.put_document("invites/b@example.com/groups/t1", {{"group", {{"stringValue", "t1"}}}});
    put_mac("groups/t1/hosts", host("u-b", 1));
    put_phone("groups/t1/hosts", host("u-b", 2));
    ASSERT_TRUE(call([](auto s) { return remove_member_task(s, "t1", "u-b"); }).ok());
    EXPECT_FALSE(standin_.document("invites/b@example.com/groups/t1"));
    EXPECT_FALSE(standin_.document("groups/t1/hosts/" + key_id(1)));
    EXPECT_FALSE(standin_.document("groups/t1/hosts/" + key_id(2)));
    EXPECT_EQ(field("groups/t1", "members")["arrayValue"]["values"].size(), 1u);
}

TEST_F(TeamsTest, AdminChanges) {
    struct Case {
        std::string uid;
        bool admin;
        std::optional<std::string> refusal;
        std::vector<std::string> admins;
    };
    const std::vector<Case> cases = {
        {"u-me", true, std::nullopt, {"u-b", "u-me"}},  // an admin made admin again moves to the end
        {"u-x", true, std::nullopt, {"u-me", "u-b"}},   // not a member: not added
        {"u-b", false, std::nullopt, {"u-me"}},
    };
    for (const auto& c : cases) {
        put_team("t1", "Crew", {"u-me", "u-b"}, {"u-me", "u-b"});
        auto done = call([=](auto s) { return set_admin_task(s, "t1", c.uid, c.admin); });
        ASSERT_TRUE(done.ok()) << c.uid;
        std::vector<std::string> admins;
        const auto stored = field("groups/t1", "admins");
        for (const auto& v : stored["arrayValue"]["values"]) admins.push_back(v["stringValue"]);
        EXPECT_EQ(admins, c.admins) << c.uid;
    }
    put_team("t1", "Crew", {"u-me"}, {"u-me", "u-b"});
    EXPECT_EQ(call([](auto s) { return set_admin_task(s, "t1", "u-me", false); }).error(), refused_error(kLastAdmin));
    EXPECT_EQ(call([](auto s) { return set_admin_task(s, "t9", "u-me", true); }).error(),
              model::AccountError{model::AccountError::Network{"The Orbenvaile directory could not be reached (404)."}});
}

TEST_F(TeamsTest, ARewriteRacedByAnotherWriterIsRefused) {
    put_team("t1", "Crew", {"u-me"}, {"u-me", "u-b"});
    standin_.add_fault("PATCH", prefix() + "/groups/t1", 1, Fault::held_by([this] {
                           put_team("t1", "Renamed", {"u-me"}, {"u-me", "u-b"});
                       }));
    EXPECT_EQ(call([](auto s) { return set_admin_task(s, "t1", "u-b", true); }).error(), other(kConflict));
    EXPECT_EQ(field("groups/t1", "name")["stringValue"], "Renamed");
    EXPECT_EQ(field("groups/t1", "admins")["arrayValue"]["values"].size(), 1u);
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
