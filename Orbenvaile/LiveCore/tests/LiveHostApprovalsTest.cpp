#include "HostFixture.hpp"

namespace Orbenvaile::live {
namespace {

using namespace OrbenvaileLiveTesting;

struct ApprovalsTest : HostFixture {
    std::vector<std::string> sounds;
    std::pair<bool, bool> flags{true, false};
    LiveHost::Config config{"relay.example.net", 3478, std::string("a2V5"), std::nullopt};
    std::unique_ptr<LiveHost> h;

    void SetUp() override { make(); }
    void make() {
        LiveHost::Deps deps = HostFixture::deps();
        deps.passwordFlags = [this] { return flags; };
        deps.playSound = [this](const std::string& s) { sounds.push_back(s); };
        deps.teamName = [](const std::string& uid) -> std::optional<std::string> {
            if (uid == "u-cy") return "cy@example.com";
            if (uid == "u-bob") return "Bob Brown";
            return std::nullopt;
        };
        h = std::make_unique<LiveHost>(std::move(deps), config);
        h->canControl = true;
    }
    static ApprovalRequest guest(std::uint64_t id) {
        return {.id = id, .name = "Visitor", .address = "192.0.2.7:5000", .guest = true};
    }
    static ApprovalRequest fromAccount(std::uint64_t id, bool owner) {
        return {.id = id,
                .name = "Bob",
                .address = "192.0.2.8:5000",
                .account = ApprovalAccount{.email = "bob@example.com", .deviceId = "dev-bob", .uid = "u-bob", .owner = owner}};
    }
    void request(const ApprovalRequest& r) { h->handle(HostEvent::approvalRequested{r}); }
};

TEST_F(ApprovalsTest, PromptTable) {
    account.allowed = {"dev-bob"};
    const IncomingCall g = h->prompt(guest(7));
    EXPECT_EQ(g.id, "approval-7");
    EXPECT_EQ(g.caller.id, "guest-7");
    EXPECT_EQ(g.kind, IncomingKind::guest);
    EXPECT_FALSE(g.caller.email || g.caller.uid || g.canRemember || g.isRemembered);
    EXPECT_TRUE(g.caller.isOnline && g.canGrantControl);

    const IncomingCall other = h->prompt(fromAccount(8, false));
    EXPECT_EQ(other.caller.id, "u-bob");
    EXPECT_EQ(other.caller.email, "bob@example.com");
    EXPECT_EQ(other.kind, IncomingKind::screenRequest);
    EXPECT_TRUE(other.canRemember);
    EXPECT_TRUE(other.isRemembered);

    EXPECT_FALSE(h->prompt(fromAccount(9, true)).canRemember) << "own account: nothing to remember";
    account.listFails = true;
    EXPECT_FALSE(h->prompt(fromAccount(10, false)).isRemembered);

    h->startHosting();
    request(guest(7));
    EXPECT_EQ(logs.back(), "asking about guest viewer 7 from 192.0.2.7:5000");
    ASSERT_TRUE(std::holds_alternative<events::IncomingCallOffered>(emitted.back()));
    EXPECT_EQ(sounds, std::vector<std::string>{"Glass"});
}

// The request window names an account without a verified e-mail as the People list does; the
// engine's words stay for everyone else, and nothing remembered takes that name.
TEST_F(ApprovalsTest, PromptNamesTheAccountAsThePeopleListDoes) {
    const auto unverified = [](std::uint64_t id, std::string uid) {
        return ApprovalRequest{.id = id,
                               .name = "Account " + uid.substr(0, 8),
                               .address = "192.0.2.9:5000",
                               .account = ApprovalAccount{.deviceId = "dev-" + uid, .uid = uid}};
    };
    const struct {
        const char* name;
        ApprovalRequest request;
        std::string shown;
    } rows[] = {
        {"no verified e-mail: the team's name", unverified(1, "u-cy"), "cy@example.com"},
        {"no team entry: the engine's words", unverified(2, "u-zed-long"), "Account u-zed-lo"},
        {"a verified e-mail is never replaced", fromAccount(3, false), "Bob"},
        {"a guest keeps its name", guest(4), "Visitor"},
    };
    for (const auto& r : rows) EXPECT_EQ(h->prompt(r.request).caller.name, r.shown) << r.name;

    h->startHosting();
    request(unverified(5, "u-cy"));
    h->respondToApproval("approval-5", ConsentAnswer::allowView, true);
    clock.runPending();
    ASSERT_EQ(account.records.size(), 1u);
    EXPECT_EQ(account.records[0].uid, "u-cy");
    EXPECT_EQ(account.records[0].email, std::nullopt) << "the shown name is no e-mail of the account";
}

TEST_F(ApprovalsTest, AnswersThatOnlyCloseThePrompt) {
    h->startHosting();
    request(fromAccount(5, false));
    for (const std::string id : {"5", "approval-", "approval-x", "approval-18446744073709551616", "approval-6",
                                 "approval-5 ", "approval--5"}) {
        emitted.clear();
        h->respondToApproval(id, ConsentAnswer::allowControl, false);
        ASSERT_EQ(emitted.size(), 1u) << id;
        EXPECT_EQ(std::get<events::IncomingCallEnded>(emitted[0]).id, id);
    }
    EXPECT_EQ(engines.last->calls.size(), 5u) << "the engine heard nothing";

    // 2^64 - 1 parses; it is simply not stored.
    emitted.clear();
    h->respondToApproval("approval-18446744073709551615", ConsentAnswer::decline, false);
    EXPECT_EQ(emitted.size(), 1u);

    h->stopHosting();
    emitted.clear();
    h->respondToApproval("approval-5", ConsentAnswer::allowView, false);
    EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(ApprovalsTest, AnswerTable) {
    struct Row {
        const char* name;
        ConsentAnswer answer;
        bool canControl;
        bool remember;
        bool guestRequest;
        std::string engineCall;
        std::string logLine;
        bool remembered;
    };
    const Row rows[] = {
        {"decline", ConsentAnswer::decline, true, true, false, "deny 5", "viewer 5: declined", false},
        {"view", ConsentAnswer::allowView, true, false, false, "approve 5 view", "viewer 5: allowed to view", false},
        {"control", ConsentAnswer::allowControl, true, true, false, "approve 5 control",
         "viewer 5: allowed to control", true},
        {"control without injection", ConsentAnswer::allowControl, false, false, false, "approve 5 view",
         "viewer 5: allowed to view", false},
        {"a guest is never remembered", ConsentAnswer::allowView, true, true, true, "approve 5 view",
         "viewer 5: allowed to view", false},
    };
    for (const Row& r : rows) {
        account.allowed.clear();
        account.records.clear();
        make();
        h->canControl = r.canControl;
        h->startHosting();
        request(r.guestRequest ? guest(5) : fromAccount(5, false));
        emitted.clear();
        bool done = false;
        h->respondToApproval("approval-5", r.answer, r.remember, [&] { done = true; });
        clock.runPending();
        EXPECT_TRUE(done) << r.name;
        EXPECT_EQ(std::get<events::IncomingCallEnded>(emitted.at(0)).id, "approval-5") << r.name;
        EXPECT_EQ(engines.last->calls.back(), r.engineCall) << r.name;
        EXPECT_EQ(logs.back(), r.logLine) << r.name;
        EXPECT_EQ(account.allowed.count("dev-bob") == 1, r.remembered) << r.name;
        // The request stays until the engine resolves it.
        EXPECT_EQ(h->approvals.count(5), 1u) << r.name;
        if (r.remembered) {
            ASSERT_EQ(emitted.size(), 2u) << "republished after remembering";
            const auto& snap = std::get<events::Hosting>(emitted[1]).snapshot;
            ASSERT_EQ(snap.alwaysAllowed.size(), 1u);
            EXPECT_EQ(snap.alwaysAllowed[0], (AllowedPerson{"dev-bob", "bob@example.com", std::nullopt}));
            EXPECT_EQ(account.records[0].addedAtMs, clock.wallMs());
        }
    }
}

TEST_F(ApprovalsTest, ReloadReadsFlagsOffTheMainExecutorAndNamesPeople) {
    account.records = {{"d2", "u2", std::nullopt, 1, 1'700'000'000'000}, {"d1", "u1", "a@example.com", 1, {}}};
    bool done = false;
    h->reloadAllowedPeople([&] { done = true; });
    EXPECT_FALSE(done) << "the secret store is read on the worker";
    clock.runPending();
    ASSERT_TRUE(done);
    const auto& snap = h->snapshot;
    EXPECT_TRUE(snap.hasOwnDevicesPassword);
    EXPECT_FALSE(snap.hasCurtainPassword);
    ASSERT_EQ(snap.alwaysAllowed.size(), 2u);
    EXPECT_EQ(snap.alwaysAllowed[0].name, "u2");
    EXPECT_EQ(snap.alwaysAllowed[0].lastUsed, WallTime(std::chrono::milliseconds(1'700'000'000'000)));
    EXPECT_EQ(snap.alwaysAllowed[1].name, "a@example.com");
    EXPECT_FALSE(snap.reachability) << "not hosting: the relay text is left alone";

    account.listFails = true;
    h->reloadAllowedPeople();
    clock.runPending();
    EXPECT_TRUE(h->snapshot.alwaysAllowed.empty());
}

TEST_F(ApprovalsTest, WithoutRelayTheFirstSnapshotAndEveryReloadWhileHostingSaySo) {
    for (const bool keyMissing : {true, false}) {
        config = {"relay.example.net", 3478, std::string("a2V5"), std::nullopt};
        if (keyMissing) config.relayPublicKey.reset();
        else config.relayHost.clear();
        make();
        emitted.clear();
        // The start's first publication, before any hosting: the start-up of the account side.
        h->reloadAllowedPeople();
        clock.runPending();
        ASSERT_FALSE(emitted.empty());
        EXPECT_EQ(std::get<events::Hosting>(emitted.back()).snapshot.reachability, LiveHost::relayMissing);
        // Signing in starts hosting without a reload; any later publication still carries the text.
        h->startHosting();
        h->publish();
        EXPECT_EQ(std::get<events::Hosting>(emitted.back()).snapshot.reachability, LiveHost::relayMissing);
    }
    EXPECT_EQ(std::string(LiveHost::relayMissing),
              "The relay is not configured in this build: only Macs on the same local network can reach this Mac.");
    h->reloadAllowedPeople();
    clock.runPending();
    EXPECT_EQ(h->snapshot.reachability, LiveHost::relayMissing);
    h->handle(HostEvent::relayRegistered{{"relay.example.net", 3478}});
    EXPECT_FALSE(h->snapshot.reachability);
    h->reloadAllowedPeople();
    clock.runPending();
    EXPECT_EQ(h->snapshot.reachability, LiveHost::relayMissing);
}

TEST_F(ApprovalsTest, EndingAWatcher) {
    h->hostingWatcherAction("12");  // not hosting
    h->startHosting();
    h->hostingWatcherAction("twelve");
    h->hostingWatcherAction("12");
    EXPECT_EQ(engines.last->calls.back(), "closeViewer 12 stopped by the person at the Mac");
    EXPECT_EQ(std::count_if(engines.last->calls.begin(), engines.last->calls.end(),
                            [](const std::string& c) { return c.rfind("closeViewer", 0) == 0; }),
              1);
}

}  // namespace
}  // namespace Orbenvaile::live
