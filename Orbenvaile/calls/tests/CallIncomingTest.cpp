// Incoming calls and knocks, answering, missed calls.
#include <gtest/gtest.h>

#include "CallFakes.hpp"

namespace Orbenvaile::calls::testing {
namespace {

struct IncomingTest : ::testing::Test {
    Rig rig;
    void SetUp() override {
        rig.addPerson("bo", "Bo");
        rig.addPerson("cy", "Cy");
    }
    void answer(const std::string& id, bool letIn) {
        const auto out = start(rig.driver->answerJoinRequest(id, letIn));
        rig.clock.runPending();
        ASSERT_TRUE(out->done);
    }
    // This Mac carries a connected call with Bo, who came in as session 3.
    void carryCall() {
        rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
        answer("approval-7", true);
        oe::ViewerInfo viewer;
        viewer.session = 3;
        viewer.device = oe::DeviceRecord{"bo-uid", std::nullopt, {}};
        rig.driver->joinCallSession(viewer, "Bo");
        rig.journal.clear();
        rig.events.clear();
    }
};

TEST_F(IncomingTest, WhoCarriesACallThatRingsHere) {
    rig.directory.uid.reset();
    rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    ASSERT_TRUE(rig.driver->call());
    EXPECT_EQ(rig.driver->call()->hubUID, "me");
    EXPECT_EQ(rig.driver->call()->snapshot.id, "call-me");
    EXPECT_TRUE(rig.driver->call()->isHub);
    rig.driver->hangUp();

    rig.driver->incomingCallRequest(callRequest(8, "bo-uid", "Bo", true));
    const auto& call = *rig.driver->call();
    EXPECT_FALSE(call.isHub);
    EXPECT_EQ(call.hubMacID, "bo-uid-device");
    EXPECT_EQ(call.hubUID, "bo-uid");
    EXPECT_TRUE(rig.all<events::IncomingCallOffered>().back().call.addedToCall);
}

TEST_F(IncomingTest, GuestsAndDevicesWithoutAnAccountAreDenied) {
    auto guest = callRequest(7, "bo-uid", "Bo");
    guest.guest = true;
    auto anonymous = callRequest(8, "bo-uid", "Bo");
    anonymous.account.reset();
    rig.driver->incomingCallRequest(guest);
    rig.driver->incomingCallRequest(anonymous);
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"deny 7", "deny 8"}));
}

TEST_F(IncomingTest, RequestsWhileACallExists) {
    rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    rig.driver->incomingCallRequest(callRequest(8, "cy-uid", "Cy"));  // still ringing: denied
    EXPECT_EQ(rig.journal, std::vector<std::string>{"deny 8"});
    answer("approval-7", true);
    rig.journal.clear();

    rig.driver->incomingCallRequest(callRequest(9, "cy-uid", "Cy", true));  // rings into another call
    EXPECT_EQ(rig.journal, std::vector<std::string>{"deny 9"});
    rig.driver->incomingCallRequest(callRequest(10, "cy-uid", "Cy"));  // a knock
    EXPECT_EQ(rig.driver->call()->waiting.at(10), "cy");
    const auto offered = rig.all<events::IncomingCallOffered>().back().call;
    EXPECT_EQ(offered.id, "approval-10");
    EXPECT_EQ(offered.kind, IncomingKind::joinRequest);

    answer("approval-10", true);
    EXPECT_EQ(rig.journal.back(), "approve 10");
    EXPECT_TRUE(rig.driver->call()->waiting.empty());
}

TEST_F(IncomingTest, APersonRungInIsAdmittedAtOnceAndTheirOtherDevicesStop) {
    carryCall();
    auto& call = *rig.driver->call();
    call.snapshot.invited = {"cy"};
    auto phone = std::make_shared<CallLink>();
    phone->id = "call-link-cy#p1";
    phone->personID = "cy";
    phone->engine = std::make_shared<FakeLinkEngine>(rig.journal, phone->id);
    call.links["cy#p1"] = phone;
    rig.driver->incomingCallRequest(callRequest(11, "cy-uid", "Cy"));
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"stop_ringing call-link-cy#p1 elsewhere",
                                                      "end_viewer call-link-cy#p1", "approve 11"}));
    EXPECT_EQ(rig.logs.back(), "call: Cy joins the call they were rung into");
    EXPECT_TRUE(call.snapshot.invited.empty());
    EXPECT_TRUE(rig.all<events::IncomingCallOffered>().empty());
}

TEST_F(IncomingTest, MalformedOrStaleAnswersOnlyTakeTheEntryDown) {
    rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    rig.events.clear();
    for (const std::string id : {"approval-", "approval-x", "approval-7x", "approval-8", "x-7"}) {
        answer(id, true);
    }
    EXPECT_EQ(rig.ended(), (std::vector<std::string>{"approval-", "approval-x", "approval-7x", "approval-8", "x-7"}));
    EXPECT_TRUE(rig.journal.empty());
    EXPECT_EQ(rig.driver->call()->waiting.size(), 1u);
}

TEST_F(IncomingTest, AResolvedRingStopsAsAnsweredElsewhereOrIsMissed) {
    struct Row {
        oe::ApprovalOutcome outcome;
        bool elsewhere;
        bool missed;
    };
    const std::vector<Row> rows = {{oe::ApprovalOutcome::withdrawn, true, false},
                                   {oe::ApprovalOutcome::withdrawn, false, true},
                                   {oe::ApprovalOutcome::timedOut, true, true},
                                   {oe::ApprovalOutcome::denied, false, true}};
    for (const auto& row : rows) {
        rig.events.clear();
        rig.host.host->answeredElsewhere = row.elsewhere;
        rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
        rig.driver->callRequestResolved(7, oe::ApprovalOutcome::allowed);
        EXPECT_TRUE(rig.driver->call());
        rig.driver->callRequestResolved(7, row.outcome);
        EXPECT_FALSE(rig.driver->call());
        EXPECT_EQ(rig.all<events::MissedCallEvent>().size(), row.missed ? 1u : 0u);
    }
}

TEST_F(IncomingTest, OnlyAKnockOnTheCarriedCallCountsForTheMissedCallFilter) {
    EXPECT_FALSE(rig.driver->callHasPendingRequest("10.0.0.9:5000"));
    rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    rig.host.pending[7] = callRequest(7, "bo-uid", "Bo");
    EXPECT_FALSE(rig.driver->callHasPendingRequest("10.0.0.9:5000"));  // ringing, not connected
    answer("approval-7", true);
    auto knock = callRequest(12, "cy-uid", "Cy");
    knock.address = "10.0.0.7:5100";
    rig.host.pending[12] = knock;
    rig.driver->incomingCallRequest(knock);
    EXPECT_TRUE(rig.driver->callHasPendingRequest("10.0.0.7:5100"));
    EXPECT_FALSE(rig.driver->callHasPendingRequest("10.0.0.7:510"));
    EXPECT_FALSE(rig.driver->callHasPendingRequest("10.0.0.7:5100 "));
}

TEST_F(IncomingTest, ARingIntoACallWhoseHubCannotBeFoundIsDeclinedAfterOneRefresh) {
    rig.driver->incomingCallRequest(callRequest(8, "zed-uid", "Zed", true));
    answer("approval-8", true);
    EXPECT_EQ(rig.directory.refreshes, 1);
    EXPECT_EQ(rig.failures(), std::vector<std::string>{"Zed's call cannot be reached from this Mac."});
    EXPECT_FALSE(rig.driver->call());
    // She said yes: the caller is told she could not connect, and her ring window closes once.
    EXPECT_EQ(rig.journal.front(), "deny_unreached 8");
    EXPECT_EQ(std::count(rig.journal.begin(), rig.journal.end(), "deny 8"), 0);
    EXPECT_EQ(rig.ended(), std::vector<std::string>{"approval-8"});
}

TEST_F(IncomingTest, ARingIntoACallIsAnsweredByKnockingOnItsHub) {
    auto mac = *rig.directory.mac("bo");
    mac.id = "bo-uid-device";
    rig.directory.macRecords["bo"] = mac;
    rig.driver->incomingCallRequest(callRequest(8, "bo-uid", "Bo", true));
    answer("approval-8", true);
    const auto& knock = *rig.driver->call();
    EXPECT_EQ(knock.answeredRing, 8u);
    EXPECT_EQ(knock.snapshot.phase, CallPhase::calling);
    EXPECT_EQ(rig.viewers.opened.at(0).viewerID, "call-link-bo");
    EXPECT_EQ(rig.viewers.opened.at(0).logSuffix, " (call)");
    EXPECT_EQ(rig.logs.back(), "call: joining Bo's call");
    EXPECT_EQ(rig.ended().back(), "approval-8");
    rig.driver->callLinkUpdated("call-link-bo");
    EXPECT_EQ(rig.journal.front(), "deny 8");  // the ring is denied once the call connects
    EXPECT_EQ(rig.driver->call()->snapshot.phase, CallPhase::connected);
}

// She took the ring into Bo's call, and her knock on it ends before it connects. A knock that could
// not connect tells Bo's Mac so, to be said there as "did not join (it did not connect)"; a knock
// the hub turned down, or her hang-up, denies the ring as before. She is told that Bo's call could
// not be reached and why, or that it was turned down; after her own hang-up, nothing.
TEST(IncomingRingIntoCall, AKnockThatCannotConnectEndsTheRingAsUnreachedAndTellsHerWhy) {
    enum class End { LinkClosed, HangUp, ViewerFails, KnockTimesOut };
    struct Row {
        const char* name;
        End end;
        CloseKind kind;
        std::string reason;
        const char* denial;
        std::vector<std::string> says;
    };
    const std::string unreached = "Bo's call cannot be reached from this Mac";
    const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
    // As the caller reads it: the verdict is about the other computer.
    const std::string unknownThere = "the relay server does not know that Mac: it is not sharing, or not reachable that way";
    const Row rows[] = {
        {"the old port refuses the knock", End::LinkClosed, CloseKind::unreachable,
         "cannot reach the other side: connection refused", "deny_unreached 8",
         {unreached + " (cannot reach the other side: connection refused)."}},
        {"the relay does not know the hub", End::LinkClosed, CloseKind::unreachable, unknown, "deny_unreached 8",
         {unreached + " (" + unknownThere + ")."}},
        {"the link closes without a reason", End::LinkClosed, CloseKind::dropped, "", "deny_unreached 8",
         {unreached + " (it did not connect)."}},
        {"a reason over two lines", End::LinkClosed, CloseKind::dropped, "bad\nline", "deny_unreached 8",
         {unreached + " (bad line)."}},
        {"nobody at the hub answers the knock", End::LinkClosed, CloseKind::refused, "nobody at the host answered",
         "deny_unreached 8", {unreached + " (no answer)."}},
        {"the hub's person says no", End::LinkClosed, CloseKind::declined, "the person at the host said no", "deny 8",
         {"Bo declined the call."}},
        {"the hub takes no calls", End::LinkClosed, CloseKind::refused, "they are not taking calls right now",
         "deny 8", {"Bo does not want to be disturbed."}},
        {"she hangs up while knocking", End::HangUp, CloseKind::dropped, "", "deny 8", {}},
        {"the link cannot start", End::ViewerFails, CloseKind::dropped, "", "deny_unreached 8", {unreached + "."}},
        {"nobody lets the knock in", End::KnockTimesOut, CloseKind::dropped, "", "deny_unreached 8",
         {unreached + " (no answer)."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.addPerson("bo", "Bo");
        rig.directory.macRecords["bo"].id = "bo-uid-device";
        rig.machines.scripted = row.end == End::KnockTimesOut;
        if (row.end == End::ViewerFails) rig.viewers.failing.emplace("call-link-bo", CoreError::notAllowed("no"));
        rig.driver->incomingCallRequest(callRequest(8, "bo-uid", "Bo", true));
        const auto out = start(rig.driver->answerJoinRequest("approval-8", true));
        rig.clock.runPending();
        ASSERT_TRUE(out->done);
        switch (row.end) {
            case End::LinkClosed:
                rig.driver->callLinkClosed("call-link-bo", row.kind, row.reason);
                break;
            case End::HangUp:
                rig.driver->hangUp();
                break;
            case End::ViewerFails:
                break;
            case End::KnockTimesOut:
                rig.machines.last->queued = {E{E::ended{oe::CallEndReason::noAnswer}}};
                rig.driver->syncCall();
                break;
        }
        EXPECT_FALSE(rig.driver->call());
        std::vector<std::string> denials;
        for (const auto& line : rig.journal) {
            if (line.rfind("deny", 0) == 0) denials.push_back(line);
        }
        EXPECT_EQ(denials, std::vector<std::string>{row.denial});
        EXPECT_EQ(rig.failures(), row.says);
    }
}

// The Mac that carries the call started again on another port, and the directory says so: an
// answer made on a list read 10 s ago or more (or read "later" than now) reads it again and knocks
// at the new port; a newer list is taken as it stands.
TEST(IncomingRingIntoCall, TheKnockGoesWhereAFreshDirectorySaysTheHubListens) {
    struct Row {
        const char* name;
        std::int64_t readAgoMs;
        int refreshes;
        std::uint16_t port;  // where the knock goes
    };
    const Row rows[] = {{"read 9.9 s ago", 9'900, 0, 47800},
                        {"read 10 s ago", 10'000, 1, 47901},
                        {"read 23 s ago", 23'000, 1, 47901},
                        {"read in the future", -1'000, 1, 47901}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.addPerson("bo", "Bo");
        auto& hub = rig.directory.macRecords["bo"];
        hub.id = "bo-uid-device";
        rig.directory.readAt = rig.clock.wallMs() - row.readAgoMs;
        rig.directory.onRead = [&hub] { hub.port = 47901; };  // the hub started again
        rig.driver->incomingCallRequest(callRequest(8, "bo-uid", "Bo", true));
        const auto out = start(rig.driver->answerJoinRequest("approval-8", true));
        rig.clock.runPending();
        ASSERT_TRUE(out->done);
        EXPECT_EQ(rig.directory.refreshes, row.refreshes);
        ASSERT_EQ(rig.viewers.opened.size(), 1u);
        EXPECT_EQ(rig.viewers.opened[0].options.host, "10.0.0.2");
        EXPECT_EQ(rig.viewers.opened[0].options.controlPort, row.port);
        EXPECT_EQ(rig.logs.back(), "call: joining Bo's call");
    }
}

struct MissedTest : ::testing::Test {
    Rig rig;
    oe::CallHistoryRecord row(const std::string& id, std::int64_t startedAtMs, std::optional<std::string> reason) {
        oe::CallHistoryRecord r;
        r.id = id;
        r.direction = oe::CallDirection::incoming;
        r.peer = "Bo " + id;
        r.access = "call";
        r.address = "bo";
        r.startedAtMs = r.endedAtMs = startedAtMs;
        r.endReason = std::move(reason);
        return r;
    }
};

TEST_F(MissedTest, TheLastDaysMissedCallsAreAnnouncedOnceOldestFirst) {
    const auto now = rig.clock.wallMs();
    rig.account.stored = {row("day-old", now - 86'400'000, "missed"), row("just-new", now - 86'399'999, "missed"),
                          row("capital", now - 1'000, "Missed"), row("none", now - 1'000, std::nullopt),
                          row("recent", now - 5'000, "missed"), row("answered", now - 2'000, "hung up")};
    rig.driver->loadMissedCalls();
    std::vector<std::string> ids;
    for (const auto& e : rig.all<events::MissedCallEvent>()) ids.push_back(e.call.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"just-new", "recent"}));
    rig.events.clear();
    rig.driver->loadMissedCalls();
    EXPECT_TRUE(rig.events.empty());
}

TEST(MissedWithoutAccount, StillReachTheListAndNothingIsLoaded) {
    Rig rig(false);
    rig.driver->loadMissedCalls();
    EXPECT_TRUE(rig.events.empty());
    rig.driver->recordMissedCall("missed-Bo", "Bo", rig.clock.wallMs());
    ASSERT_EQ(rig.all<events::MissedCallEvent>().size(), 1u);
    EXPECT_EQ(rig.logs.back(), "call: missed call from Bo");
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
