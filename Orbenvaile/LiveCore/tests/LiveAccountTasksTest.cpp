// Account deletion, the directory tasks on the manual clock, the browser setting and links.
#include <gtest/gtest.h>

#include "AccountFixture.hpp"

namespace Orbenvaile {
namespace {

using testing::AccountFixture;
using testing::fullConfig;
using live::AccountFailure;

constexpr dispatch::Micros kSecond = 1'000'000;

LiveConfig withRevocation() {
    LiveConfig c = fullConfig();
    c.appleRevokeURL = "https://backend.example/revoke";
    return c;
}

const char* const kHandovers = "Ann becomes admin of Design; Bo becomes admin of Ops. Choose Delete Account again to confirm.";

TEST(LiveAccountDeletion, HandoversAreShownThenConfirmedWithinTwoMinutes) {
    AccountFixture f;
    f.signIn();
    f.engine.handoverList = {{"t1", "Design", "u2", "Ann"}, {"t2", "Ops", "u3", "Bo"}};
    EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::notAllowed(kHandovers));
    EXPECT_FALSE(f.engine.deleted);

    // Three minutes later the window has passed: shown again.
    f.clock.advance(180 * kSecond);
    EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::notAllowed(kHandovers));
    EXPECT_EQ(f.engine.count("handovers"), 2u);
    // Thirty seconds after that: confirmed, deleted without asking again.
    f.clock.advance(30 * kSecond);
    f.await(f.account->deleteAccount());
    EXPECT_EQ(f.engine.count("handovers"), 2u);
    EXPECT_EQ(f.engine.deletions, std::vector<bool>{true});
    EXPECT_EQ(f.session().state, SessionState::signedOut);
    EXPECT_FALSE(std::holds_alternative<events::Failure>(f.events.back()));  // Google: no notice
    EXPECT_TRUE(f.revoker.requests.empty());
}

TEST(LiveAccountDeletion, UnreadableHandoversAreNotHandedOver) {
    AccountFixture f;
    f.signIn();
    f.engine.fail("handovers", AccountFailure::network("offline"));
    // The core refuses an account that would leave teams without an admin.
    f.engine.fail("deleteAccount", AccountFailure::soleAdmin({"Design", "Ops"}));
    EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::notAllowed("You are the only admin of Design, Ops."));
    EXPECT_EQ(f.engine.count("deleteAccount false"), 1u);
    EXPECT_FALSE(f.engine.deleted);
    EXPECT_TRUE(f.account->accountInfo());

    // Without any team to hand over the core deletes.
    f.engine.succeed("deleteAccount");
    f.await(f.account->deleteAccount());
    EXPECT_EQ(f.engine.deletions, std::vector<bool>{false});
    EXPECT_TRUE(f.engine.deleted);
}

TEST(LiveAccountDeletion, AppleRevocationTable) {
    const struct {
        const char* name;
        LiveConfig config;
        dispatch::Micros codeAge;
        bool revokerAnswer;
        bool tokenFails;
        bool recentSignIn;  // refused before anything
        bool request;
        bool notice;
    } cases[] = {
        {"revoked", withRevocation(), 239 * kSecond, true, false, false, true, false},
        {"code too old", withRevocation(), 240 * kSecond, true, false, true, false, false},
        {"answered 204 or 500", withRevocation(), 0, false, false, false, true, true},
        {"no token", withRevocation(), 0, true, true, false, false, true},
        {"no revocation address", fullConfig(), 900 * kSecond, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture f(c.config);
        f.signInWithApple();
        f.revoker.answer = c.revokerAnswer;
        if (c.tokenFails) f.engine.fail("idToken", AccountFailure::network("offline"));
        f.clock.advance(c.codeAge);
        f.events.clear();
        if (c.recentSignIn) {
            EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::recentSignInRequired());
            EXPECT_TRUE(f.account->appleCode());  // kept for nothing; a new sign-in replaces it
            EXPECT_FALSE(f.engine.deleted);
        } else {
            f.await(f.account->deleteAccount());
            EXPECT_TRUE(f.engine.deleted);
            EXPECT_FALSE(f.account->appleCode());
        }
        EXPECT_EQ(f.revoker.requests.size(), c.request ? 1u : 0u);
        if (c.request) {
            EXPECT_EQ(f.revoker.requests[0],
                      "apple-code com.quellmark.orbenvaile.signin id-token-1 https://backend.example/revoke");
        }
        const bool noticed = !f.events.empty() && std::holds_alternative<events::Failure>(f.events.back());
        EXPECT_EQ(noticed, c.notice);
        if (noticed) {
            EXPECT_EQ(std::get<events::Failure>(f.events.back()).message, live::LiveAccount::appleNotice);
        }
    }
}

TEST(LiveAccountDeletion, RecentSignInFromTheCore) {
    AccountFixture f;
    EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::notSignedIn());
    f.signIn();
    f.engine.fail("deleteAccount", AccountFailure::recentSignInRequired());
    EXPECT_EQ(f.failure(f.account->deleteAccount()), CoreError::recentSignInRequired());
    EXPECT_TRUE(f.account->accountInfo());
}

// Snapshot reads so far.
std::size_t reads(const AccountFixture& f) { return f.engine.count("snapshot"); }

TEST(LiveAccountTasks, PollIntervalsFollowVisibility) {
    AccountFixture f;
    f.await(f.account->setDirectoryVisible(true));  // signed out: only stored
    EXPECT_TRUE(f.account->directoryVisible());
    EXPECT_EQ(reads(f), 0u);
    f.await(f.account->setDirectoryVisible(false));

    f.signIn();  // one read at sign-in
    ASSERT_EQ(reads(f), 1u);
    f.await(f.account->setDirectoryVisible(true));  // the read is younger than 2 s
    EXPECT_EQ(reads(f), 1u);
    f.await(f.account->setDirectoryVisible(false));
    f.clock.advance(3 * kSecond);
    f.await(f.account->setDirectoryVisible(true));  // 3 s later: read at once
    EXPECT_EQ(reads(f), 2u);
    f.clock.advance(5 * kSecond);
    EXPECT_EQ(reads(f), 3u);
    f.clock.advance(10 * kSecond);
    EXPECT_EQ(reads(f), 5u);
    f.await(f.account->setDirectoryVisible(false));
    f.clock.advance(119 * kSecond);
    EXPECT_EQ(reads(f), 5u);
    f.clock.advance(1 * kSecond);
    EXPECT_EQ(reads(f), 6u);

    f.await(f.account->signOut());
    f.clock.advance(600 * kSecond);
    EXPECT_EQ(reads(f), 6u);
}

TEST(LiveAccountTasks, PublishEveryFiveMinutesAndAwayAfterTenIdle) {
    AccountFixture f;
    f.signIn();
    f.clock.runPending();
    ASSERT_EQ(f.engine.published.size(), 1u);
    f.clock.advance(299 * kSecond);
    EXPECT_EQ(f.engine.published.size(), 1u);
    f.clock.advance(1 * kSecond);
    EXPECT_EQ(f.engine.published.size(), 2u);  // forced: the same record again

    // Idle from here on: away at the first check at or past 600 s, with one event and one
    // unforced publication carrying it.
    const std::size_t events = f.sessionEvents();
    const std::size_t published = f.engine.published.size();
    for (int s = 0; s < 630; s += 30) {
        f.idle = static_cast<double>(s + 30);
        f.clock.advance(30 * kSecond);
        if (s + 30 < 600) {
            EXPECT_FALSE(f.session().isAway) << s;
        }
    }
    EXPECT_TRUE(f.session().isAway);
    EXPECT_EQ(f.sessionEvents(), events + 1);
    // 630 s passed: two periodic publications and the away one.
    EXPECT_EQ(f.engine.published.size(), published + 3);
    EXPECT_TRUE(f.engine.published.back().away || f.engine.published[published + 1].away);
    f.idle = 1.0;  // input again
    f.clock.advance(30 * kSecond);
    EXPECT_FALSE(f.session().isAway);
    EXPECT_EQ(f.sessionEvents(), events + 2);
    EXPECT_FALSE(f.engine.published.back().away);
}

TEST(LiveAccountTasks, BrowsersSetting) {
    AccountFixture f;
    f.await(f.account->setAllowsBrowsers(true));  // signed out: stored only
    EXPECT_TRUE(f.account->allowsBrowsers());
    EXPECT_TRUE(f.engine.published.empty());
    f.signIn();
    f.clock.runPending();
    EXPECT_TRUE(f.engine.published.back().allowsBrowsers);
    const std::size_t published = f.engine.published.size();
    f.await(f.account->setAllowsBrowsers(false));
    EXPECT_EQ(f.hostBrowsers.back(), false);
    EXPECT_EQ(f.engine.published.size(), published + 1);
    EXPECT_FALSE(f.engine.published.back().allowsBrowsers);
}

TEST(LiveAccountLinks, LookupTable) {
    AccountFixture f;
    f.signIn();
    live::PersonRecord ann;
    ann.id = "m1";
    ann.uid = "u1";
    ann.name = "Ann";
    ann.email = "ann@example.com";
    live::PersonRecord bo = ann;
    bo.id = "m2";
    bo.uid = "u2";
    bo.name = "Bo";
    bo.email = "Bo@Example.com";
    bo.deviceName = "Bo's Laptop";
    live::PersonRecord cy = ann;
    cy.id = "m3";
    cy.uid = "u3";
    cy.email = std::nullopt;
    cy.online = true;
    cy.mac = live::MacRecord{"m3", "u3", "Studio", "studio.local", 47800, {}, true};
    f.engine.directory.people = {ann, bo, cy};
    f.await(f.account->refreshDirectory());

    const struct {
        const char* link;
        std::optional<std::string> person;
        bool call;
    } cases[] = {
        {"orbenvaile://call?who=ann%40example.com", std::nullopt, false},  // myself
        {"orbenvaile://call?who=BO%40example.COM", "m2", true},
        {"orbenvaile://mac?name=BO'S%20LAPTOP", "m2", false},
        {"orbenvaile://mac?name=studio.local", "m3", false},
        {"orbenvaile://mac?name=Studio", std::nullopt, false},  // the record's name is not looked at
        {"orbenvaile://call?who=dee%40example.com", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto proposal = f.await(f.account->open(c.link));
        EXPECT_EQ(proposal ? std::optional(proposal->person.id) : std::nullopt, c.person);
        if (proposal) {
            EXPECT_EQ(proposal->call, c.call);
        }
    }
    // Reads only when the last one is 10 s old, and never for an unreadable link.
    const std::size_t before = reads(f);
    f.clock.advance(10 * kSecond);
    EXPECT_FALSE(f.await(f.account->open("https://example.com/not-ours")));
    EXPECT_EQ(reads(f), before);
    (void)f.await(f.account->open("orbenvaile://call?who=bo%40example.com"));
    EXPECT_EQ(reads(f), before + 1);
}

}  // namespace
}  // namespace Orbenvaile
