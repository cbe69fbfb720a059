// The people list and team hand-overs: pure functions of decoded documents and a time.
#include <gtest/gtest.h>

#include "directory_fixture.hpp"
#include "orbenvaile/client/presence/presence.hpp"

namespace orbenvaile::client {
namespace {

using presence::TeamHosts;
using testing::mac;

constexpr std::int64_t kNow = 1'700'000'000'000;

directory::Team team(std::string id, std::vector<std::string> members, directory::People people = {},
                     std::vector<std::string> admins = {}) {
    directory::Team t;
    t.id = std::move(id);
    t.name = "team " + t.id;
    t.members = std::move(members);
    t.people = std::move(people);
    t.admins = std::move(admins);
    return t;
}

std::vector<std::string> names(const std::vector<model::PersonRecord>& people) {
    std::vector<std::string> out;
    for (const auto& p : people) out.push_back(p.name);
    return out;
}

TEST(People, OwnMacsUsableSortedAndNotThisOne) {
    std::vector<DirectoryHost> mine = {mac(1, "me", "beta", kNow), mac(2, "me", "Alpha", kNow), mac(3, "me", "alpha", kNow),
                                       mac(4, "me", "zero port", kNow), mac(5, "me", "spaced", kNow),
                                       mac(6, "me", "this one", kNow), mac(7, "other", "not mine", kNow),
                                       mac(8, "me", "hidden", kNow), mac(9, "me", "short key", kNow)};
    mine[3].port = 0;
    mine[4].address = "a b";
    mine[7].hidden = true;
    mine[8].key.pop_back();
    EXPECT_TRUE(presence::people("me", std::nullopt, {}, {}, {}, kNow).empty());
    const auto people = presence::people("me", mine[5].id(), mine, {}, {}, kNow);
    EXPECT_EQ(names(people), (std::vector<std::string>{"Alpha", "alpha", "beta", "hidden"}));
    EXPECT_TRUE(people[0].own_mac);
    EXPECT_EQ(people[0].id, mine[1].id());
    EXPECT_EQ(people[0].uid, "me");
    EXPECT_EQ(people[0].device_name, "Alpha");
}

TEST(People, OwnMacPresenceAtTheWindowEdge) {
    DirectoryHost fresh = mac(1, "me", "fresh", kNow - 719'999);
    DirectoryHost stale = mac(2, "me", "stale", kNow - 720'000);
    for (DirectoryHost* h : {&fresh, &stale}) {
        h->away = true;
        h->status = MacStatus::InCall;
        h->allows_browsers = true;
    }
    DirectoryHost dnd = mac(3, "me", "quiet", kNow + 5);
    dnd.status = MacStatus::DoNotDisturb;
    const auto people = presence::people("me", std::nullopt, {fresh, stale, dnd}, {}, {}, kNow);
    ASSERT_EQ(people.size(), 3u);
    const model::PersonRecord& f = people[0];
    EXPECT_TRUE(f.online && f.away && f.in_call && !f.do_not_disturb && f.allows_browsers);
    const model::PersonRecord& q = people[1];
    EXPECT_TRUE(q.online && !q.away && !q.in_call && q.do_not_disturb);
    const model::PersonRecord& s = people[2];
    EXPECT_FALSE(s.online || s.away || s.in_call || s.do_not_disturb);
    EXPECT_TRUE(s.allows_browsers);
}

TEST(People, ColleaguesTakeLabelAndEmailFromTheFirstTeamWithAnEmail) {
    const std::vector<directory::Team> teams = {
        team("t1", {"me", "bo", "cy"}, {{"bo", {std::nullopt, "Bo"}}, {"cy", {"cy@first.test", "Cy"}}}),
        team("t2", {"bo", "cy"}, {{"bo", {"bo@second.test", std::nullopt}}, {"cy", {"cy@second.test", std::nullopt}}}),
    };
    const auto people = presence::people("me", std::nullopt, {}, teams, {}, kNow);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].uid, "bo");
    EXPECT_EQ(people[0].name, "bo@second.test");
    EXPECT_EQ(people[0].email, "bo@second.test");
    EXPECT_FALSE(people[0].own_mac);
    EXPECT_EQ(people[0].id, "bo");
    EXPECT_EQ(people[1].name, "cy@first.test");
    EXPECT_FALSE(people[1].online);
    EXPECT_FALSE(people[1].device_name);
}

TEST(People, CountedMacsDecideAColleaguesPresence) {
    const std::vector<directory::Team> teams = {team("t1", {"me", "a", "b", "c", "d", "e"},
                                                     {{"a", {std::nullopt, "A"}}, {"b", {std::nullopt, "B"}},
                                                      {"c", {std::nullopt, "C"}}, {"d", {std::nullopt, "D"}},
                                                      {"e", {std::nullopt, "E"}}})};
    DirectoryHost a1 = mac(10, "a", "a-one", kNow - 10);
    DirectoryHost a2 = mac(11, "a", "a-two", kNow - 10);  // same time: the greater key id wins
    a1.away = true;
    a1.allows_browsers = true;
    DirectoryHost b1 = mac(12, "b", "b-hidden", kNow);
    b1.hidden = true;
    DirectoryHost b2 = mac(13, "b", "b-old", kNow - 720'000);
    DirectoryHost b3 = mac(14, "b", "b-bad", kNow);
    b3.port = 0;
    DirectoryHost c1 = mac(15, "c", "c-one", kNow);
    DirectoryHost c2 = mac(16, "c", "c-two", kNow - 5);
    c1.away = c2.away = true;
    c2.status = MacStatus::DoNotDisturb;
    DirectoryHost mine = mac(17, "me", "my mac", kNow);
    DirectoryHost stranger = mac(18, "z", "stranger", kNow);
    DirectoryHost e1 = mac(19, "e", "e-other-team", kNow);
    const std::vector<TeamHosts> hosts = {{"t1", {a1, a2, b1, b2, b3, c1, mine, stranger}},
                                          {"t1", {c2, c1}},
                                          {"t9", {e1}}};
    const auto people = presence::people("me", std::nullopt, {}, teams, hosts, kNow);
    EXPECT_EQ(names(people), (std::vector<std::string>{"A", "C", "B", "D", "E"}));

    const model::PersonRecord& a = people[0];
    const std::string chosen = a1.id() > a2.id() ? "a-one" : "a-two";
    EXPECT_TRUE(a.online);
    EXPECT_FALSE(a.away);
    EXPECT_TRUE(a.allows_browsers);
    EXPECT_EQ(a.device_name, chosen);

    const model::PersonRecord& c = people[1];
    EXPECT_TRUE(c.online && c.away && c.do_not_disturb && !c.in_call);
    EXPECT_EQ(c.device_name, "c-one");

    for (std::size_t i = 2; i < people.size(); ++i) {
        EXPECT_FALSE(people[i].online) << people[i].name;
        EXPECT_FALSE(people[i].device_name) << people[i].name;
        EXPECT_FALSE(people[i].build) << people[i].name;
    }
}

TEST(People, OnlineColleaguesComeFirstWhateverTheirNames) {
    const std::vector<directory::Team> teams = {
        team("t1", {"x", "y"}, {{"x", {std::nullopt, "aaron"}}, {"y", {std::nullopt, "Zed"}}})};
    const std::vector<TeamHosts> hosts = {{"t1", {mac(1, "y", "zed's", kNow)}}};
    EXPECT_EQ(names(presence::people("me", std::nullopt, {}, teams, hosts, kNow)),
              (std::vector<std::string>{"Zed", "aaron"}));
}

TEST(Handovers, RemoveUidAndSuccessors) {
    struct Remove {
        std::vector<std::string> admins, members;
        std::string uid;
        bool admin;
        std::vector<std::string> after;
        bool empty;
    };
    const Remove removes[] = {
        {{"u1", "u2", "u1"}, {"u1", "u2"}, "u1", false, {"u2"}, false},
        {{"u1"}, {"u1"}, "u1", false, {}, true},
        {{"u1", "u2"}, {"u1", "u2"}, "u1", true, {"u2", "u1"}, false},
        {{"u2"}, {"u2"}, "u9", true, {"u2"}, false},
        {{}, {"u9"}, "u9", true, {"u9"}, false},
    };
    for (const Remove& r : removes) {
        directory::Team t = team("t", r.members, {}, r.admins);
        EXPECT_EQ(account::remove_uid(t, r.uid, r.admin), r.empty);
        EXPECT_EQ(t.admins, r.after);
    }

    const std::vector<directory::Team> teams = {
        team("t1", {"me", "a", "b"}, {{"a", {"a@x.test", std::nullopt}}}, {"me"}),
        team("t2", {"b", "me", "a"}, {}, {"me"}),
        team("t3", {"me"}, {}, {"me"}),
        team("t4", {"me", "a"}, {}, {"me", "a"}),
        team("t5", {"me", "a"}, {}, {"a"}),
    };
    const auto handovers = account::team_handovers(teams, "me");
    ASSERT_EQ(handovers.size(), 2u);
    EXPECT_EQ(handovers[0], (model::HandoverRecord{"t1", "team t1", "a", "a@x.test"}));
    EXPECT_EQ(handovers[1], (model::HandoverRecord{"t2", "team t2", "b", "Member b"}));
}

}  // namespace
}  // namespace orbenvaile::client
