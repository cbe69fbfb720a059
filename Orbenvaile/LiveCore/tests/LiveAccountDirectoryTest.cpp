// This computer's record, teams and invitations, and the directory read's result.
#include <gtest/gtest.h>

#include "AccountFixture.hpp"

namespace Orbenvaile {
namespace {

using testing::AccountFixture;
using testing::teamPerson;
using live::AccountFailure;

TEST(LiveAccountPublication, WhenAndWhatIsPublished) {
    AccountFixture f;
    f.signIn();
    f.clock.runPending();
    ASSERT_EQ(f.engine.published.size(), 1u);  // the publish task's first pass, forced
    const live::MacPublication& mac = f.engine.published[0];
    EXPECT_EQ(mac.name, "Ann's Desk");
    EXPECT_EQ(mac.address, "192.168.1.20");
    EXPECT_EQ(mac.key, std::vector<std::uint8_t>(65, 4));
    EXPECT_EQ(mac.build, "1.2");
    EXPECT_TRUE(mac.ask);
    EXPECT_FALSE(mac.status);

    f.await(f.account->publishThisMac(false));  // nothing changed
    EXPECT_EQ(f.engine.published.size(), 1u);
    f.await(f.account->publishThisMac(true));
    EXPECT_EQ(f.engine.published.size(), 2u);
    f.callConnected = true;
    f.address.reset();
    f.await(f.account->publishThisMac(false));
    ASSERT_EQ(f.engine.published.size(), 3u);
    EXPECT_EQ(f.engine.published[2].status, "call");
    EXPECT_EQ(f.engine.published[2].address, "127.0.0.1");

    // Not hosted: nothing, even forced.
    f.hostingStops = f.hostingStarts;
    f.await(f.account->publishThisMac(true));
    EXPECT_EQ(f.engine.published.size(), 3u);
}

TEST(LiveAccountPublication, RefusalsBecomeTheListingProblem) {
    AccountFixture f;
    f.signIn();
    f.clock.runPending();
    const std::string longReason(250, 'x');
    f.engine.fail("publishMac", AccountFailure::refused(longReason));
    const std::size_t before = f.sessionEvents();
    f.await(f.account->publishThisMac(true));
    f.await(f.account->publishThisMac(true));  // the same refusal again: no second event
    EXPECT_EQ(f.engine.count("publishMac"), 3u);
    EXPECT_EQ(f.sessionEvents(), before + 1);
    EXPECT_EQ(f.session().listingProblem, std::string(200, 'x'));
    EXPECT_EQ(f.logs.back(), "publish this Mac: " + longReason);

    f.engine.fail("publishMac", AccountFailure::network("offline"));
    f.await(f.account->publishThisMac(true));
    EXPECT_EQ(f.sessionEvents(), before + 1);
    EXPECT_EQ(f.logs.back(), "publish this Mac: offline");

    f.engine.succeed("publishMac");
    f.await(f.account->publishThisMac(true));
    EXPECT_FALSE(f.session().listingProblem);
    EXPECT_EQ(f.sessionEvents(), before + 2);
}

TEST(LiveAccountTeams, InvitationsAndRoles) {
    AccountFixture f;
    EXPECT_EQ(f.failure(f.account->createTeam("Design")), CoreError::notSignedIn());
    f.signIn();
    EXPECT_EQ(f.failure(f.account->invite("bo@example.com")), CoreError::notAllowed("Create a team first."));
    EXPECT_EQ(f.engine.count("invite"), 0u);
    const std::size_t setAdmins = f.engine.count("setAdmin");
    f.await(f.account->setRole("u2", TeamRole::admin));  // no team: nothing
    EXPECT_EQ(f.engine.count("setAdmin"), setAdmins);

    f.engine.directory.teams.push_back({"t1", "Design", {teamPerson("u1", "ann@example.com", true)}, {}});
    f.clock.runPending();
    const std::size_t published = f.engine.published.size();
    f.await(f.account->createTeam("Design"));
    EXPECT_EQ(f.session().team, (Team{"t1", "Design"}));
    EXPECT_EQ(f.engine.published.size(), published + 1);  // forced, though unchanged

    f.await(f.account->invite("bo@example.com"));
    const std::size_t events = f.sessionEvents();
    f.await(f.account->invite("bo@example.com"));
    EXPECT_EQ(f.sessionEvents(), events + 1);
    EXPECT_EQ(f.session().pendingInvites, std::vector<std::string>{"bo@example.com"});
    EXPECT_EQ(f.engine.count("invite t1 bo@example.com"), 2u);

    EXPECT_EQ(f.failure(f.account->withdrawInvite("cy@example.com")),
              CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until cy@example.com answers it."));
    EXPECT_EQ(f.session().pendingInvites, std::vector<std::string>{"bo@example.com"});
    EXPECT_EQ(f.sessionEvents(), events + 2);

    f.await(f.account->setRole("u2", TeamRole::admin));
    EXPECT_EQ(f.engine.count("setAdmin t1 u2 true"), 1u);

    // Bo joined with another letter case: the pending address goes.
    f.engine.directory.teams[0].people.push_back(teamPerson("u2", "Bo@Example.com", false, "Bo"));
    f.await(f.account->refreshDirectory());
    EXPECT_TRUE(f.session().pendingInvites.empty());

    f.engine.fail("acceptInvite", AccountFailure::refused("That invitation is gone."));
    EXPECT_EQ(f.failure(f.account->acceptInvite("t9")), CoreError::notAllowed("That invitation is gone."));
    f.engine.succeed("acceptInvite");
    const std::size_t snapshots = f.engine.count("snapshot");
    f.await(f.account->acceptInvite("t9"));
    EXPECT_EQ(f.engine.count("snapshot"), snapshots + 1);
    f.await(f.account->declineInvite("t8"));
    EXPECT_EQ(f.engine.count("declineInvite t8"), 1u);
}

live::PersonRecord personRecord(std::string id, std::string uid, std::string name) {
    live::PersonRecord r;
    r.id = std::move(id);
    r.uid = std::move(uid);
    r.name = std::move(name);
    return r;
}

TEST(LiveAccountDirectory, ApplyingARead) {
    AccountFixture f;
    f.signIn();
    live::DirectorySnapshot d;
    auto own = personRecord("m1", "u1", "Ann");
    own.ownMac = true;
    own.deviceName = "Studio";
    own.online = true;
    own.mac = live::MacRecord{"m1", "u1", "Studio", "192.168.1.9", 47800, {}, true};
    auto other = personRecord("m2", "u2", "Bo");
    other.deviceName = "Bo's Laptop";
    other.inCall = true;
    other.mac = live::MacRecord{"m2", "u2", "Bo's Laptop", "192.168.1.10", 47800, {}, false};  // offline
    d.people = {own, other};
    d.teams = {{"t1", "Design", {teamPerson("u1", std::nullopt, false), teamPerson("u2", "bo@example.com", true, "Bo")}, {}},
               {"t2", "Ops", {teamPerson("u1", std::nullopt, true)}, {}}};
    d.invites = {{"t3", "Sales", "cy@example.com"}};
    d.phones = {{"p1", "u2", "Bo's phone"}, {"p2", "u2", "Bo's tablet"}};
    f.engine.directory = d;
    f.events.clear();
    f.await(f.account->refreshDirectory());

    const auto& people = f.account->people();
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0].name, "Studio");  // own Mac: its device name
    EXPECT_EQ(people[1].name, "Bo");      // someone else's: the person
    EXPECT_EQ(people[1].callID, "call-u2");
    EXPECT_FALSE(people[0].callID);
    EXPECT_EQ(f.account->macs().count("m1"), 1u);
    EXPECT_EQ(f.account->macs().count("m2"), 0u);
    EXPECT_EQ(f.account->phones().at("u2").size(), 2u);
    const SessionSnapshot& s = f.session();
    EXPECT_EQ(s.state, SessionState::ready);
    EXPECT_EQ(s.team, (Team{"t1", "Design"}));  // the first team only
    EXPECT_EQ(s.role, TeamRole::member);
    ASSERT_EQ(s.members.size(), 2u);
    EXPECT_EQ(s.members[0].name, "label-u1");
    EXPECT_EQ(s.members[0].email, "");
    EXPECT_EQ(s.members[1].role, TeamRole::admin);
    EXPECT_EQ(s.invites, (std::vector<TeamInvite>{{"t3", "Sales", "cy@example.com"}}));
    EXPECT_EQ(f.account->directory()->teams.size(), 2u);
    ASSERT_EQ(f.events.size(), 2u);  // people, then the session

    f.await(f.account->refreshDirectory());  // the same again: nothing
    EXPECT_EQ(f.events.size(), 2u);

    // Two failed reads: one event; the people stay.
    f.engine.fail("snapshot", AccountFailure::network("offline"));
    f.await(f.account->refreshDirectory());
    f.await(f.account->refreshDirectory());
    EXPECT_EQ(f.events.size(), 3u);
    EXPECT_EQ(f.session().connection, ConnectionState::offline);
    EXPECT_EQ(f.session().state, SessionState::ready);
    EXPECT_EQ(f.account->people().size(), 2u);
    EXPECT_EQ(f.logs.back(), "directory: offline");

    // A read for an account that has gone since is dropped.
    f.account->applyDirectory(live::DirectorySnapshot{}, "someone-else", std::nullopt);
    EXPECT_EQ(f.account->people().size(), 2u);
}

TEST(LiveAccountDirectory, CanCreateTeamOnlyAfterARead) {
    AccountFixture f;
    f.engine.fail("snapshot", AccountFailure::network("offline"));
    f.signIn();
    EXPECT_FALSE(f.session().canCreateTeam);
    EXPECT_EQ(f.session().connection, ConnectionState::offline);
    f.engine.succeed("snapshot");
    f.await(f.account->refreshDirectory());
    EXPECT_TRUE(f.session().canCreateTeam);
    EXPECT_EQ(f.session().state, SessionState::noTeam);
}

}  // namespace
}  // namespace Orbenvaile
