// The directory snapshot and the caches it keeps, publishing with a refusing team, and ringing.
#include <gtest/gtest.h>

#include "account/directory_engine_fixture.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

class SnapshotTest : public DirectoryEngineTest {
protected:
    void SetUp() override { sign_in_as("u-me"); }
};

TEST_F(SnapshotTest, ContestedKeysTeamPhonesAndOrder) {
    put_mac("users/u-me/hosts", host("u-me", 1, "Studio"));
    put_team("t1", "beta", {"u-me"}, {"u-me", "u-bob"}, {{"u-bob", {"bob@example.com", std::nullopt}}});
    put_team("t2", "Alpha", {"u-me"}, {"u-me", "u-bob"});
    put_mac("groups/t1/hosts", host("u-bob", 1, "Stolen"));  // my key under another owner
    put_mac("groups/t1/hosts", host("u-bob", 3, "Bob's Mac"));
    put_phone("groups/t2/hosts", host("u-bob", 4, "Bob's phone"));
    put_phone("groups/t2/hosts", host("u-eve", 5, "Eve's phone"));  // Eve is no member of t2
    put_mac("invites/me@example.com/groups", host("u-bob", 2), "t1");  // unread: the listing is refused
    standin_.add_fault("GET", prefix() + "/invites/me@example.com/groups", 0, Fault::answer(403, "{}"));

    auto snap = snapshot();
    ASSERT_TRUE(snap.ok()) << reason_of(snap.error());
    const auto& s = snap.value();
    ASSERT_EQ(s.my_macs.size(), 1u);
    EXPECT_EQ(s.my_macs[0].id, key_id(1));
    ASSERT_EQ(s.teams.size(), 2u);
    EXPECT_EQ(s.teams[0].name, "Alpha");
    EXPECT_EQ(s.teams[1].name, "beta");
    EXPECT_EQ(s.teams[1].mac_ids, std::vector<std::string>{key_id(3)});
    ASSERT_EQ(s.team_macs.size(), 1u);
    EXPECT_EQ(s.team_macs[0].id, key_id(3));
    ASSERT_EQ(s.phones.size(), 1u);
    EXPECT_EQ(s.phones[0].id, key_id(4));
    EXPECT_TRUE(s.invites.empty());
    ASSERT_EQ(s.people.size(), 2u);
    EXPECT_TRUE(s.people[0].own_mac);
    ASSERT_TRUE(s.people[0].mac);
    EXPECT_EQ(s.people[0].mac->id, key_id(1));
    EXPECT_EQ(s.people[1].uid, "u-bob");
    EXPECT_EQ(s.people[1].name, "bob@example.com");
    ASSERT_TRUE(s.people[1].mac);
    EXPECT_EQ(s.people[1].mac->id, key_id(3));
    // Hosts, the query, two team lists and the invitations.
    EXPECT_EQ(standin_.log().size(), 5u);

    EXPECT_EQ(state()->phone_owners, std::set<std::string>{"u-bob"});
    EXPECT_EQ(state()->access.lists.team_uids, (std::set<std::string>{"u-bob", "u-me"}));
    EXPECT_EQ(state()->directory_teams.size(), 2u);
}

TEST_F(SnapshotTest, OneFailingTeamListFailsAllAndKeepsNothing) {
    put_team("t1", "One", {"u-me"}, {"u-me", "u-bob"});
    put_team("t2", "Two", {"u-me"}, {"u-me"});
    standin_.add_fault("GET", prefix() + "/groups/t2/hosts", 0, Fault::answer(500, "{}"));
    auto snap = snapshot();
    ASSERT_FALSE(snap.ok());
    EXPECT_EQ(reason_of(snap.error()), "network: The Orbenvaile directory could not be reached (500).");
    EXPECT_TRUE(state()->access.lists.team_uids.empty());
    EXPECT_TRUE(state()->directory_teams.empty());
}

TEST_F(SnapshotTest, AnotherAccountSigningInDuringTheReadLeavesTheCaches) {
    put_team("t1", "One", {"u-me"}, {"u-me", "u-bob"});
    put_phone("users/u-me/hosts", host("u-me", 6, "My phone"));
    state()->phone_owners = {"kept"};
    state()->access.lists.team_uids = {"kept"};
    standin_.add_fault("GET", prefix() + "/invites/me@example.com/groups", 1, Fault::held_by([this] {
                           standin::User other{"u-other", std::nullopt, std::nullopt, true};
                           IdentitySession s{"u-other", std::nullopt, std::nullopt, standin_.issue_id_token(other),
                                             standin_.issue_refresh_token(other), kNow + 3'600'000};
                           ASSERT_TRUE(identity::save_session(*secrets_, s).ok());
                       }));
    auto snap = snapshot();
    ASSERT_TRUE(snap.ok()) << reason_of(snap.error());
    EXPECT_EQ(snap.value().phones.size(), 1u);
    EXPECT_EQ(state()->phone_owners, std::set<std::string>{"kept"});
    EXPECT_EQ(state()->access.lists.team_uids, std::set<std::string>{"kept"});
    EXPECT_TRUE(state()->directory_teams.empty());
}

TEST_F(SnapshotTest, HostileTeamIdsReachNoPath) {
    // A query answer naming a team "..": nothing under it is asked for.
    standin_.add_fault("POST", prefix() + ":runQuery", 1,
                       Fault::answer(200, R"([{"document":{"name":"projects/p1/databases/(default)/documents/groups/..",
                           "fields":{"name":{"stringValue":"x"},"admins":{"arrayValue":{"values":[]}},
                           "members":{"arrayValue":{"values":[{"stringValue":"u-me"}]}}}}}])"));
    auto snap = snapshot();
    ASSERT_FALSE(snap.ok());
    EXPECT_EQ(snap.error(), other("not a directory id"));
    EXPECT_EQ(standin_.log().size(), 2u);
}

// --- publishing ---------------------------------------------------------------------------------

model::MacPublication mac_publication(std::uint8_t key) {
    model::MacPublication p;
    p.name = "Studio";
    p.address = "10.0.0.9";
    p.port = 47800;
    p.key = key_bytes(key);
    p.ask = true;
    return p;
}

TEST_F(SnapshotTest, PublishingWithTheSecondOfThreeTeamsRefusing) {
    put_team("t1", "Alpha", {"u-me"}, {"u-me"});
    put_team("t2", "Beta", {"u-x"}, {"u-me", "u-x"});
    put_team("t3", "Gamma", {"u-me"}, {"u-me", "u-y"});
    const std::string id = key_id(7);
    standin_.add_fault("PATCH", prefix() + "/groups/t2/hosts/" + id, 0, Fault::answer(403, "{}"));
    auto s = state();
    auto published = run<std::string>("account::publish_mac_task", [=] { return publish_mac_task(s, mac_publication(7)); });
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(), refused_error("This Mac could not be listed in Beta: another member's entry already "
                                               "holds its id there."));
    EXPECT_TRUE(standin_.document("users/u-me/hosts/" + id));
    EXPECT_TRUE(standin_.document("relay/u-me/hosts/" + id));
    EXPECT_TRUE(standin_.document("groups/t1/hosts/" + id));
    EXPECT_FALSE(standin_.document("groups/t2/hosts/" + id));
    EXPECT_TRUE(standin_.document("groups/t3/hosts/" + id));
    EXPECT_EQ(state()->directory_teams.size(), 3u);
    EXPECT_EQ(state()->access.lists.team_uids, (std::set<std::string>{"u-me", "u-x", "u-y"}));
}

TEST_F(SnapshotTest, PublicationsThatCannotBeUsedWriteNothing) {
    struct Case {
        std::function<void(model::MacPublication&)> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {[](auto& p) { p.status = "Call"; }, "not a Mac status: Call"},
        {[](auto& p) { p.port = 0; }, "the Mac's address, port or key cannot be used"},
        {[](auto& p) { p.address = "10.0.0.9 "; }, "the Mac's address, port or key cannot be used"},
        {[](auto& p) { p.key.resize(64); }, "the Mac's address, port or key cannot be used"},
        {[](auto& p) { p.key[0] = 0x02; }, "the Mac's address, port or key cannot be used"},
    };
    auto s = state();
    for (const auto& c : cases) {
        auto p = mac_publication(8);
        c.change(p);
        auto r = run<std::string>("account::publish_mac_task", [=] { return publish_mac_task(s, p); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), other(c.reason));
    }
    EXPECT_EQ(standin_.log().size(), 0u);
    auto gone = run<Ok>("account::remove_mac_task", [=] { return remove_mac_task(s, "../../groups/t1"); });
    EXPECT_EQ(gone.error(), other("not a directory id"));
    EXPECT_EQ(standin_.log().size(), 0u);
}

// --- ringing ------------------------------------------------------------------------------------

class RingTest : public SnapshotTest {
protected:
    static constexpr const char* kCall = "0123456789abcdef0123456789abcdef";

    void SetUp() override {
        SnapshotTest::SetUp();
        directory::Team team;
        team.id = "t1";
        team.name = "Crew";
        team.members = {"u-me"};
        for (int i = 0; i < 20; ++i) {
            const std::string uid = "u-" + std::to_string(100 + i);
            team.members.push_back(uid);
            callees_.push_back(uid);
            state()->phone_owners.insert(uid);
        }
        state()->directory_teams = {team};
    }
    Outcome<std::uint32_t> ring(std::vector<std::string> uids, std::string call = kCall) {
        auto s = state();
        const std::string url = standin_.base_url() + "//";
        return run<std::uint32_t>("account::request_ring_task",
                                  [=] { return request_ring_task(s, url, uids, call); });
    }
    std::vector<std::string> callees_;
};

TEST_F(RingTest, TwentyCalleesOfOneTeamGoOutInEightEightAndFour) {
    auto sent = ring(callees_);
    ASSERT_TRUE(sent.ok()) << reason_of(sent.error());
    EXPECT_EQ(sent.value(), 20u);
    std::vector<std::size_t> sizes;
    for (const auto& r : standin_.log()) {
        ASSERT_EQ(r.path, "/ring");
        const auto body = nlohmann::json::parse(r.body);
        EXPECT_EQ(body["group"], "t1");
        EXPECT_EQ(body["call"], kCall);
        sizes.push_back(body["to"].size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 4}));
}

TEST_F(RingTest, NobodyToRingSendsNothing) {
    auto sent = ring({"u-stranger", "u-me"}, "not checked");
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent.value(), 0u);
    EXPECT_EQ(standin_.log().size(), 0u);
}

TEST_F(RingTest, PushErrors) {
    using E = model::AccountError;
    struct Case {
        int status;
        std::string body;
        E expected;
    };
    const std::vector<Case> cases = {
        {200, R"({"sent":"2"})", E{E::Network{"the push service's answer is unreadable"}}},
        {200, R"({"sent":-1})", E{E::Network{"the push service's answer is unreadable"}}},
        {200, R"({"sent":1.5})", E{E::Network{"the push service's answer is unreadable"}}},
        {200, "not json", E{E::Network{"the push service's answer is unreadable"}}},
        {401, R"({"error":"bad token"})", E{E::Refused{"the push service refused: bad token"}}},
        {403, "nope", E{E::Refused{"the push service refused: HTTP 403"}}},
        {429, "", E{E::Refused{"too many calls in a short time; try again in a minute"}}},
        {503, "", E{E::Other{"the push service is not configured yet"}}},
        {500, "", E{E::Network{"the push service did not answer: HTTP 500"}}},
        {201, R"({"sent":1})", E{E::Network{"the push service did not answer: HTTP 201"}}},
    };
    for (const auto& c : cases) {
        standin_.clear_faults();
        standin_.add_fault("POST", "/ring", 0, Fault::answer(c.status, c.body));
        auto sent = ring({callees_[0]});
        ASSERT_FALSE(sent.ok()) << c.status << " " << c.body;
        EXPECT_EQ(sent.error(), c.expected) << c.status << " " << c.body;
    }
    standin_.clear_faults();
    EXPECT_EQ(ring({callees_[0]}, "0123456789ABCDEF0123456789ABCDEF").error(), other("not a call id"));
    state()->phone_owners.insert("u/x");
    state()->directory_teams[0].members.push_back("u/x");
    EXPECT_EQ(ring({"u/x"}).error(), other("a ring goes to 1 to 8 accounts"));
}

TEST_F(RingTest, ASecondFailingRequestEndsTheRing) {
    standin_.add_fault("POST", "/ring", 1, Fault::answer(200, R"({"sent":3})"));
    standin_.add_fault("POST", "/ring", 2, Fault::answer(500, "{}"));
    auto sent = ring(callees_);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(standin_.count("POST", "/ring"), 2u);
}

TEST_F(RingTest, PushTokens) {
    auto s = state();
    const Bytes key = key_bytes(9);
    const std::string token(64, 'a');
    auto bad = run<std::string>("account::register_push_task",
                                [=] { return register_push_task(s, key, std::string(63, 'a'), "sandbox"); });
    EXPECT_EQ(bad.error(), other("not a push token"));
    auto env = run<std::string>("account::register_push_task",
                                [=] { return register_push_task(s, key, token, "Sandbox"); });
    EXPECT_EQ(env.error(), other("the push environment is sandbox or production"));
    auto id = run<std::string>("account::register_push_task", [=] { return register_push_task(s, key, token, "production"); });
    ASSERT_TRUE(id.ok()) << reason_of(id.error());
    EXPECT_EQ(id.value(), key_id(9));
    ASSERT_TRUE(standin_.document("users/u-me/push/" + key_id(9)));
    ASSERT_TRUE(run<Ok>("account::unregister_push_task", [=] { return unregister_push_task(s, key); }).ok());
    EXPECT_FALSE(standin_.document("users/u-me/push/" + key_id(9)));
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
