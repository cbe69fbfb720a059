// Team and host queries against the stand-in, the records handed to the application, and the
// user texts of directory failures.
#include <gtest/gtest.h>

#include "directory_fixture.hpp"
#include "memory_store.hpp"
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"
#include "service_fixture.hpp"

namespace orbenvaile::client {
namespace {

using directory::DirectoryError;
using http::Json;
using model::AccountError;
using standin::Fault;

class QueriesTest : public testing::ServiceTest {
protected:
    QueriesTest() {
        const standin::User user{"me", std::nullopt, std::nullopt, true};
        IdentitySession s{"me", {}, {}, standin_.issue_id_token(user), "r", standin_.now_ms() + 3'600'000};
        EXPECT_TRUE(identity::save_session(*store_, s).ok());
        auto identity = std::make_shared<identity::IdentityClient>(identity::Settings{}, client_, store_);
        db_ = directory::Client{directory::Endpoint{standin_.base_url(), "p1", client_}, identity};
    }
    void put_team(const std::string& id, const std::string& name, std::vector<std::string> members) {
        directory::Team t;
        t.name = name;
        t.admins = {members.front()};
        t.members = std::move(members);
        standin_.put_document("groups/" + id, firestore::encode_fields(directory::team_fields(t)));
    }
    void put_host(const std::string& team, const std::string& id, const Fields& fields) {
        standin_.put_document("groups/" + team + "/hosts/" + id, firestore::encode_fields(fields));
    }
    std::string run_query_path() const { return standin_.documents_prefix() + ":runQuery"; }

    std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
    directory::Client db_;
};

TEST_F(QueriesTest, TeamsOfAMemberSortedByLowerCasedName) {
    put_team("t1", "beta", {"me", "x"});
    put_team("t2", "Alpha", {"x", "me"});
    put_team("t3", "alpha", {"me"});
    put_team("t4", "Gamma", {"x"});
    standin_.put_document("groups/t5", Json{{"name", Json{{"stringValue", "no lists"}}}});
    const auto teams = directory::run_query(db_, "me");
    ASSERT_TRUE(teams.ok());
    std::vector<std::string> names;
    for (const auto& t : *teams) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    EXPECT_EQ((*teams)[0].id, "t2");
    EXPECT_TRUE((*teams)[0].update_time);
    const auto log = standin_.log();
    EXPECT_EQ(log.back().body,
              R"({"structuredQuery":{"from":[{"collectionId":"groups"}],"where":{"fieldFilter":{"field":{"fieldPath":"members"},)"
              R"("op":"ARRAY_CONTAINS","value":{"stringValue":"me"}}}}})");

    EXPECT_TRUE(directory::run_query(db_, "nobody")->empty());  // only a progress entry comes back
    struct Case {
        const char* body;
        bool ok;
    };
    const Case answers[] = {{"", true}, {"[]", true}, {R"([{"readTime":"x"},7,{"document":{"name":"a/b"}}])", true},
                            {R"({"document":{}})", false}, {"nope", false}};
    for (const Case& c : answers) {
        standin_.clear_faults();
        standin_.add_fault("POST", run_query_path(), 0, Fault::answer(200, c.body));
        const auto out = directory::run_query(db_, "me");
        ASSERT_EQ(out.ok(), c.ok) << c.body;
        if (out.ok()) {
            EXPECT_TRUE(out->empty()) << c.body;
        } else {
            EXPECT_EQ(out.error(), DirectoryError::unexpected()) << c.body;
        }
    }
    standin_.clear_faults();
    standin_.accept_bearer("fixed");
    const directory::TokenClient fixed{db_.endpoint, "fixed"};
    EXPECT_EQ(directory::run_query_with_token(fixed, "me")->size(), 3u);
}

TEST_F(QueriesTest, OneTeamAndItsHosts) {
    put_team("t1", "Design", {"me", "x"});
    EXPECT_EQ(directory::get_group(db_, "t1").value()->name, "Design");
    EXPECT_EQ(directory::get_group(db_, "missing").value(), std::nullopt);

    const DirectoryHost a = testing::mac(1, "x", "A", standin_.now_ms());
    const DirectoryHost b = testing::mac(2, "x", "B", standin_.now_ms());
    DirectoryHost phone = testing::mac(3, "x", "P", standin_.now_ms());
    phone.address.clear();
    put_host("t1", a.id(), directory::mac_fields(a, 1));
    put_host("t1", "not-its-id", directory::mac_fields(b, 1));
    put_host("t1", phone.id(), directory::phone_fields(phone, 1));
    const auto hosts = directory::list_team_hosts(db_, "t1");
    ASSERT_TRUE(hosts.ok());
    ASSERT_EQ(hosts->macs.size(), 1u);
    EXPECT_EQ(hosts->macs[0].id(), a.id());
    ASSERT_EQ(hosts->phones.size(), 1u);
    EXPECT_EQ(hosts->phones[0].id(), phone.id());
    const auto ids = directory::team_host_ids(db_, "t1");
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ((*ids)[0].id(), a.id());
}

TEST(DirectoryRecords, MacRecordsPresence) {
    const std::int64_t now = 1'700'000'000'000;
    struct Case {
        std::optional<std::int64_t> updated_at;
        bool online;
    };
    const Case cases[] = {{now - 719'000, true},  {now - 720'000, false}, {now + 60'000, true},
                          {std::nullopt, false},  {now, true},            {std::numeric_limits<std::int64_t>::min(), false}};
    for (const Case& c : cases) {
        DirectoryHost h = testing::mac(1, "u", "A", c.updated_at);
        h.status = MacStatus::InCall;
        h.away = true;
        const model::MacRecord r = directory::mac_record(h, now);
        EXPECT_EQ(r.online, c.online) << (c.updated_at ? *c.updated_at - now : 0);
        EXPECT_TRUE(r.usable);
        EXPECT_EQ(r.id, h.id());
        EXPECT_EQ(r.status, "call");
        EXPECT_TRUE(r.away);
        EXPECT_EQ(r.updated_at_ms, c.updated_at);
    }
    DirectoryHost zero = testing::mac(1, "u", "A", now);
    zero.port = 0;
    EXPECT_FALSE(directory::mac_record(zero, now).usable);
    zero.port = 1;
    zero.address = "two words";
    EXPECT_FALSE(directory::mac_record(zero, now).usable);
}

TEST(DirectoryRecords, TeamRecordsFollowMemberOrder) {
    directory::Team team;
    team.id = "t1";
    team.name = "Design";
    team.members = {"u2", "u1", "abcdefghij"};
    team.admins = {"u1"};
    team.people = {{"u1", {"a@x.test", "A"}}, {"u2", {std::nullopt, "Bo"}}};
    const DirectoryHost m = testing::mac(7, "u1", "M", 1);
    const model::TeamRecord r = directory::build_team_record(team, {m});
    ASSERT_EQ(r.people.size(), 3u);
    EXPECT_EQ(r.people[0], (model::TeamPersonRecord{"u2", std::nullopt, "Bo", "Bo", false}));
    EXPECT_EQ(r.people[1], (model::TeamPersonRecord{"u1", "a@x.test", "A", "a@x.test", true}));
    EXPECT_EQ(r.people[2], (model::TeamPersonRecord{"abcdefghij", std::nullopt, std::nullopt, "Member abcdef", false}));
    EXPECT_EQ(r.mac_ids, std::vector<std::string>{m.id()});
    EXPECT_EQ(r.id, "t1");
    EXPECT_EQ(r.name, "Design");
}

TEST(DirectoryTexts, FromDirectory) {
    struct Case {
        DirectoryError error;
        AccountError want;
    };
    const Case cases[] = {
        {DirectoryError::not_signed_in(), {AccountError::NotSignedIn{}}},
        {DirectoryError::refused(), {AccountError::Refused{"The directory refused this: your account is not allowed to do it."}}},
        {DirectoryError::conflict(), {AccountError::Other{"Someone else changed this at the same moment. Try again."}}},
        {DirectoryError::unreachable(503), {AccountError::Network{"The Orbenvaile directory could not be reached (503)."}}},
        {DirectoryError::unreachable(0), {AccountError::Network{"The Orbenvaile directory could not be reached (0)."}}},
        {DirectoryError::unexpected(), {AccountError::Other{"The Orbenvaile directory answered something unexpected."}}},
        {DirectoryError::last_admin(), {AccountError::Refused{"Name another admin first: a team cannot be left without one."}}},
    };
    for (const Case& c : cases) EXPECT_EQ(account_error::from_directory(c.error), c.want);
}

TEST(DirectoryTexts, PublishRefusal) {
    struct Case {
        const char* subject;
        std::vector<std::string> names;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"This Mac", {}, std::nullopt},
        {"This Mac", {"Design", "[\"'<>]\xE2\x80\x9C\xE2\x80\x9D"},
         "This Mac could not be listed in Design, a team: another member's entry already holds its id there."},
        {"This device", {"  Team\tA  ", std::string(40, 'x')},
         "This device could not be listed in TeamA, " + std::string(32, 'x') +
             ": another member's entry already holds its id there."},
        {"This Mac", {""}, "This Mac could not be listed in a team: another member's entry already holds its id there."},
    };
    for (const Case& c : cases) {
        const auto got = directory::publish_refusal(c.subject, c.names);
        if (!c.want) {
            EXPECT_EQ(got, std::nullopt);
        } else {
            EXPECT_EQ(got, (AccountError{AccountError::Refused{*c.want}}));
        }
    }
}

}  // namespace
}  // namespace orbenvaile::client
