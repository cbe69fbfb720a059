// The synchronisation step on a scripted machine: what each event does, the timer, publication.
#include <gtest/gtest.h>

#include "CallFakes.hpp"

namespace Orbenvaile::calls::testing {
namespace {

const oe::CallMachineState connectedState{oe::CallMachineState::connected{}};

// A call ringing here from Bo (request 7), on a scripted machine.
struct SyncTest : ::testing::Test {
    Rig rig;
    std::shared_ptr<ScriptedMachine> machine;
    void SetUp() override {
        rig.machines.scripted = true;
        rig.addPerson("bo", "Bo");
        rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
        machine = rig.machines.last;
        ASSERT_TRUE(rig.driver->call());
    }
    void run(std::vector<E> list) {
        machine->queued = std::move(list);
        rig.driver->syncCall();
    }
    std::shared_ptr<CallLink> addLink(const std::string& key, const std::string& personID, bool streamed = false) {
        auto link = std::make_shared<CallLink>();
        link->id = "call-link-" + key;
        link->personID = personID;
        link->name = personID;
        link->engine = std::make_shared<FakeLinkEngine>(rig.journal, link->id);
        link->everStreamed = link->isStreaming = streamed;
        rig.driver->call()->links[key] = link;
        return link;
    }
};

TEST_F(SyncTest, RingShowsTheCallerAndStopRingingKeepsTheRequestWaiting) {
    run({E{E::ring{cp("bo", "Bo")}}});
    const auto offered = rig.all<events::IncomingCallOffered>();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].call.id, "approval-7");
    EXPECT_EQ(offered[0].call.caller.name, "Bo");
    EXPECT_EQ(offered[0].call.kind, IncomingKind::call);
    EXPECT_FALSE(offered[0].call.addedToCall);

    run({E{E::stopRinging{}}});
    EXPECT_EQ(rig.ended(), std::vector<std::string>{"approval-7"});
    EXPECT_EQ(rig.driver->call()->waiting.size(), 1u);
}

TEST_F(SyncTest, ARingFromSomeoneUnlistedShowsABareOnlinePerson) {
    rig.driver->call()->waiting[7] = "uid-zed";
    run({E{E::ring{cp("uid-zed", "Zed")}}});
    const auto offered = rig.all<events::IncomingCallOffered>();
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.back().call.caller.id, "uid-zed");
    EXPECT_EQ(offered.back().call.caller.name, "Zed");
    EXPECT_TRUE(offered.back().call.caller.isOnline);
}

TEST_F(SyncTest, AKnockClosedInTheSameListAsItsAnswerIsTakenDownOnceAndAnsweredOnce) {
    struct Row {
        const char* name;
        std::vector<E> list;
        std::vector<std::string> journal;
    };
    const auto p = cp("cy", "Cy");
    const std::vector<Row> rows = {
        {"let in", {E{E::joinRequestClosed{p}}, E{E::letIn{p}}}, {"approve 8"}},
        {"kept out", {E{E::joinRequestClosed{p}}, E{E::keepOut{p}}}, {"deny 8"}},
        {"answered elsewhere", {E{E::joinRequestClosed{p}}}, {}},
    };
    for (const auto& row : rows) {
        rig.journal.clear();
        rig.events.clear();
        machine->state_ = connectedState;
        rig.driver->call()->waiting = {{8, "cy"}};
        run(row.list);
        EXPECT_EQ(rig.ended(), std::vector<std::string>{"approval-8"}) << row.name;
        EXPECT_EQ(rig.journal, row.journal) << row.name;
        EXPECT_TRUE(rig.driver->call()->waiting.empty()) << row.name;
    }
}

TEST_F(SyncTest, ConnectedSortsParticipantsWithTheLinksAndDeniesTheAnsweredRing) {
    auto& call = *rig.driver->call();
    call.snapshot.participants = {"b"};
    call.snapshot.invited = {"c", "d"};
    call.answeredRing = 5;
    call.waiting.clear();
    addLink("c", "c");
    addLink("a", "a");
    machine->state_ = connectedState;
    run({E{E::connected{}}});
    EXPECT_EQ(call.snapshot.participants, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(call.snapshot.invited, std::vector<std::string>{"d"});
    EXPECT_EQ(call.snapshot.phase, CallPhase::connected);
    EXPECT_TRUE(call.snapshot.connectedAt);
    EXPECT_FALSE(call.answeredRing);
    EXPECT_EQ(rig.journal.front(), "deny 5");

    run({E{E::personJoined{cp("0", "Zero")}}});
    EXPECT_EQ(call.snapshot.participants, (std::vector<std::string>{"a", "b", "c", "0"}));
    run({E{E::personLeft{cp("b", "B")}}});
    EXPECT_EQ(call.snapshot.participants, (std::vector<std::string>{"a", "c", "0"}));
}

TEST_F(SyncTest, EndedFirstDropsTheRestAndLeavesNoTimer) {
    machine->timeout = 1000;
    run({E{E::ended{oe::CallEndReason::hungUp}}, E{E::ring{cp("bo", "Bo")}}});
    EXPECT_FALSE(rig.driver->call());
    EXPECT_TRUE(rig.all<events::IncomingCallOffered>().empty());
    rig.clock.runPending();
    EXPECT_FALSE(rig.clock.nextDueUs());
    EXPECT_EQ(rig.logs.back(), "call ended: hung up");
}

TEST_F(SyncTest, TheTimerRunsTheStepFiveMillisecondsAfterTheDeadline) {
    struct Row {
        std::uint64_t timeoutMs;
        dispatch::Micros dueInUs;
    };
    for (const auto row : {Row{0, 5'000}, Row{35'000, 35'005'000}}) {
        machine->timeout = row.timeoutMs;
        run({});
        rig.clock.runPending();
        const auto now = rig.clock.nowUs();
        ASSERT_TRUE(rig.clock.nextDueUs());
        EXPECT_EQ(*rig.clock.nextDueUs() - now, row.dueInUs);
        // The timer runs the step: the machine's next events are carried out then.
        machine->timeout.reset();
        machine->queued = {E{E::stopRinging{}}};
        rig.events.clear();
        rig.clock.advance(row.dueInUs - 1);
        EXPECT_TRUE(rig.ended().empty());
        rig.clock.advance(1);
        EXPECT_EQ(rig.ended(), std::vector<std::string>{"approval-7"});
    }
}

TEST_F(SyncTest, InviteEndedStopsThePersonsLinksAndNamesTheReasonUnlessNoAnswer) {
    machine->state_ = connectedState;
    for (const auto& [reason, failure] :
         std::vector<std::pair<oe::CallEndReason, std::vector<std::string>>>{
             {oe::CallEndReason::hungUp, {"Bo did not join (hung up)."}},
             {oe::CallEndReason::failed, {"Bo did not join (it did not connect)."}},
             {oe::CallEndReason::noAnswer, {}}}) {
        rig.events.clear();
        rig.journal.clear();
        rig.driver->call()->snapshot.invited = {"bo"};
        addLink("bo", "bo");
        addLink("bo#p1", "bo");
        run({E{E::inviteEnded{cp("bo", "Bo"), reason}}});
        EXPECT_EQ(rig.failures(), failure);
        EXPECT_TRUE(rig.driver->call()->snapshot.invited.empty());
        EXPECT_TRUE(rig.driver->call()->links.empty());
        EXPECT_EQ(rig.journal, (std::vector<std::string>{"stop_ringing call-link-bo", "end_viewer call-link-bo",
                                                          "stop_ringing call-link-bo#p1", "end_viewer call-link-bo#p1"}));
    }
}

TEST_F(SyncTest, MissedIsRecordedAtItsMilliseconds) {
    run({E{E::missed{cp("bo", "Bo"), 1'700'000'123'456}}});
    const auto missed = rig.all<events::MissedCallEvent>();
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].call.timestamp, WallTime(std::chrono::milliseconds(1'700'000'123'456)));
    EXPECT_EQ(missed[0].call.callerID, "bo");
    EXPECT_EQ(rig.account.stored.at(0).endReason, "missed");
    EXPECT_EQ(rig.account.stored.at(0).startedAtMs, 1'700'000'123'456);
}

TEST_F(SyncTest, EveryStepPublishesTheSnapshotEvenWhenNothingChanged) {
    run({});
    run({});
    EXPECT_GE(rig.all<events::Call>().size(), 3u);
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
