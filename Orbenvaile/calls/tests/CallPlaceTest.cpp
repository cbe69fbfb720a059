// Placing, knocking, hanging up and the end of a call, on the core's real machines.
#include <gtest/gtest.h>

#include "CallFakes.hpp"

namespace Orbenvaile::calls::testing {
namespace {

struct PlaceTest : ::testing::Test {
    Rig rig;
    void SetUp() override { rig.addPerson("bo", "Bo"); }
    std::optional<CoreError> place(const std::string& id) {
        const auto out = start(rig.driver->placeCall(id, false));
        rig.clock.runPending();
        EXPECT_TRUE(out->done);
        return out->error;
    }
    // Bo's Mac answers the call placed to it.
    void connect() {
        ASSERT_FALSE(place("bo"));
        rig.driver->callLinkUpdated("call-link-bo");
        rig.clock.runPending();
        ASSERT_EQ(rig.driver->call()->snapshot.phase, CallPhase::connected);
    }
};

TEST_F(PlaceTest, TheDirectoryIsReadAgainWhenOldOrAhead) {
    struct Row {
        std::optional<std::int64_t> ageMs;
        int refreshes;
    };
    const std::vector<Row> rows = {{9'000, 0}, {10'000, 1}, {-1'000, 1}, {std::nullopt, 1}};
    for (const auto& row : rows) {
        rig.directory.refreshes = 0;
        rig.directory.readAt = row.ageMs ? std::optional(rig.clock.wallMs() - *row.ageMs) : std::nullopt;
        // An unknown id fails after the freshness step, leaving nothing behind.
        EXPECT_EQ(place("nobody"), CoreError::notAllowed("That person is not online."));
        EXPECT_EQ(rig.directory.refreshes, row.refreshes) << (row.ageMs ? *row.ageMs : -99);
    }
}

TEST_F(PlaceTest, RefusalsOfPlacingAndKnocking) {
    rig.addPerson("cy", "Cy", false);  // no Mac and no phone
    EXPECT_EQ(place("cy"), CoreError::notAllowed("That person is not online."));
    EXPECT_FALSE(rig.driver->call());

    auto& dee = rig.addPerson("dee", "Dee");
    dee.callID = "call-dee";
    const auto knock = [&](const std::string& callID) {
        const auto out = start(rig.driver->joinCall(callID));
        rig.clock.runPending();
        return out->error;
    };
    EXPECT_EQ(knock("call-nobody"), CoreError::notAllowed("That call is not reachable."));

    ASSERT_FALSE(place("bo"));  // ringing Bo
    EXPECT_EQ(place("dee"), CoreError::notAllowed("Wait until the call is connected."));
    EXPECT_EQ(knock("call-dee"), CoreError::notAllowed("Hang up first."));
    rig.driver->hangUp();
    EXPECT_FALSE(rig.driver->call());

    rig.directory.credential.reset();
    EXPECT_EQ(place("bo"), CoreError::notSignedIn());
    EXPECT_EQ(knock("call-dee"), CoreError::notSignedIn());
    EXPECT_FALSE(rig.driver->call());
}

TEST_F(PlaceTest, AnEngineThatDoesNotStartDropsTheCallWithItsError) {
    rig.viewers.failing.emplace("call-link-bo", CoreError::network("no route to host"));
    EXPECT_EQ(place("bo"), CoreError::network("no route to host"));
    EXPECT_FALSE(rig.driver->call());
}

TEST_F(PlaceTest, APlacedCallRingsTheMacAndConnectsWhenItsLinkStreams) {
    ASSERT_FALSE(place("bo"));
    const auto& call = *rig.driver->call();
    EXPECT_EQ(call.snapshot.id, "call-bo-uid");
    EXPECT_EQ(call.snapshot.phase, CallPhase::calling);
    EXPECT_EQ(call.snapshot.invited, std::vector<std::string>{"bo"});
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    const auto& spec = rig.viewers.opened[0];
    EXPECT_EQ(spec.viewerID, "call-link-bo");
    EXPECT_EQ(spec.options.host, "10.0.0.2");
    EXPECT_TRUE(spec.options.call && spec.options.audio && spec.options.camera);
    EXPECT_FALSE(spec.options.joinCall || spec.options.clipboard || spec.options.files);
    EXPECT_EQ(spec.options.account, (AccountCredential{"me-uid", std::nullopt}));
    // An outgoing call's deadline: 35 s, and the step 5 ms after.
    ASSERT_TRUE(rig.clock.nextDueUs());
    EXPECT_NEAR(static_cast<double>(*rig.clock.nextDueUs() - rig.clock.nowUs()), 35'005'000.0, 50'000.0);

    rig.driver->callLinkUpdated("call-link-bo");
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.participants, std::vector<std::string>{"bo"});
    EXPECT_TRUE(rig.driver->call()->snapshot.invited.empty());
    EXPECT_TRUE(rig.media.mic && rig.media.mic->running);
    EXPECT_EQ(rig.directory.publishes, 1);
}

TEST_F(PlaceTest, HangingUpAConnectedCallTearsDownInOrderAndWritesOneHistoryRow) {
    connect();
    rig.journal.clear();
    rig.clock.advance(65'000'000);
    rig.driver->hangUp();
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"end_viewer call-link-bo", "call_audio 0"}));
    EXPECT_FALSE(rig.driver->audio().capturing());
    ASSERT_EQ(rig.account.stored.size(), 1u);
    const auto& row = rig.account.stored[0];
    EXPECT_EQ(row.access, "call");
    EXPECT_EQ(row.direction, oe::CallDirection::outgoing);
    EXPECT_EQ(row.peer, "Bo");
    EXPECT_EQ(row.address, "bo");
    EXPECT_EQ(row.audio, true);
    EXPECT_EQ(row.microphone, true);
    EXPECT_EQ(row.control, false);
    EXPECT_EQ(row.endReason, "hung up");
    EXPECT_EQ(row.endedAtMs - row.startedAtMs, 65'000);
    EXPECT_EQ(rig.logs.back(), "call ended: hung up");
    EXPECT_EQ(rig.all<events::Call>().back().snapshot, CallSnapshot::idle());
    rig.clock.runPending();
    EXPECT_EQ(rig.directory.publishes, 2);
    // Nothing more happens on a second hang-up.
    rig.driver->hangUp();
    EXPECT_EQ(rig.account.stored.size(), 1u);
}

TEST_F(PlaceTest, AnOutgoingCallRefusedBeforeConnectingSaysWhyAndKeepsNoHistory) {
    struct Row {
        std::string refusal;
        std::vector<std::string> failures;
    };
    // The texts a ring's session ends with when it cannot get through, each said to the caller.
    const std::string noPath = "directly: no answer on this network; through the relay server: ";
    const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
    // As the caller reads it: the verdict is about the other computer.
    const std::string unknownThere = "the relay server does not know that Mac: it is not sharing, or not reachable that way";
    const std::vector<Row> rows = {
        {"the person at the host said no", {"Bo declined the call."}},
        {"they are not taking calls right now", {"Bo does not want to be disturbed."}},
        {"nobody at the host answered", {"Bo did not join (no answer)."}},
        {unknown, {"Bo did not join (" + unknownThere + ")."}},
        {noPath + unknown, {"Bo did not join (" + noPath + unknownThere + ")."}},
        {noPath + "cannot reach the other side: connection refused",
         {"Bo did not join (" + noPath + "cannot reach the other side: connection refused)."}},
        {"the relay server does not answer", {"Bo did not join (the relay server does not answer)."}},
        {"bad\nline", {"Bo did not join (bad line)."}},
        {"", {"Bo did not join (it did not connect)."}},
    };
    for (const auto& row : rows) {
        rig.events.clear();
        ASSERT_FALSE(place("bo"));
        // A ring not yet connected is judged by its text, whatever the kind.
        rig.driver->callLinkClosed("call-link-bo", CloseKind::refused, row.refusal);
        EXPECT_FALSE(rig.driver->call()) << row.refusal;
        EXPECT_EQ(rig.failures(), row.failures) << row.refusal;
        EXPECT_EQ(rig.all<events::Call>().back().snapshot, CallSnapshot::idle()) << row.refusal;
    }
    EXPECT_TRUE(rig.account.stored.empty());
}

// Ann presses "Ask to join" on Bo's running call and her knock ends before it gets in. Bo did not
// fail to join anything: she is told that his call could not be reached, and why, as whoever took
// a ring into a call is; a no from Bo's side reads as before, and her own hang-up says nothing.
TEST_F(PlaceTest, AKnockThatDoesNotGetInSaysTheCallCannotBeReachedAndWhy) {
    enum class End { LinkClosed, HangUp, KnockTimesOut };
    struct Row {
        const char* name;
        End end;
        CloseKind kind;
        std::string reason;
        std::vector<std::string> says;
    };
    const std::string unreached = "Bo's call cannot be reached from this Mac";
    const std::string noPath = "directly: no answer on this network; through the relay server: ";
    const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
    // As the caller reads it: the verdict is about the other computer.
    const std::string unknownThere = "the relay server does not know that Mac: it is not sharing, or not reachable that way";
    const Row rows[] = {
        {"the hub's port refuses the knock", End::LinkClosed, CloseKind::unreachable,
         "cannot reach the other side: Connection refused",
         {unreached + " (cannot reach the other side: Connection refused)."}},
        {"no path, the relay does not know the hub", End::LinkClosed, CloseKind::noPath, noPath + unknown,
         {unreached + " (" + noPath + unknownThere + ")."}},
        {"the link closes without a reason", End::LinkClosed, CloseKind::dropped, "",
         {unreached + " (it did not connect)."}},
        {"a reason over two lines", End::LinkClosed, CloseKind::dropped, "bad\nline", {unreached + " (bad line)."}},
        {"nobody at the hub answers the knock", End::LinkClosed, CloseKind::refused, "nobody at the host answered",
         {unreached + " (no answer)."}},
        {"nobody lets the knock in", End::KnockTimesOut, CloseKind::dropped, "", {unreached + " (no answer)."}},
        {"the hub's person says no", End::LinkClosed, CloseKind::declined, "the person at the host said no",
         {"Bo declined the call."}},
        {"the hub takes no calls", End::LinkClosed, CloseKind::refused, "they are not taking calls right now",
         {"Bo does not want to be disturbed."}},
        {"she gives up knocking", End::HangUp, CloseKind::dropped, "", {}},
    };
    rig.directory.list.front().callID = "call-bo-uid";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.events.clear();
        rig.machines.scripted = row.end == End::KnockTimesOut;
        const auto out = start(rig.driver->joinCall("call-bo-uid"));
        rig.clock.runPending();
        ASSERT_TRUE(out->done);
        ASSERT_FALSE(out->error);
        ASSERT_EQ(rig.driver->call()->snapshot.pendingJoinRequest, "call-bo-uid");
        switch (row.end) {
            case End::LinkClosed:
                rig.driver->callLinkClosed("call-link-bo", row.kind, row.reason);
                break;
            case End::HangUp:
                rig.driver->hangUp();
                break;
            case End::KnockTimesOut:
                rig.machines.last->queued = {E{E::ended{oe::CallEndReason::noAnswer}}};
                rig.driver->syncCall();
                break;
        }
        EXPECT_FALSE(rig.driver->call());
        EXPECT_EQ(rig.failures(), row.says);
        EXPECT_EQ(rig.all<events::Call>().back().snapshot, CallSnapshot::idle());
    }
    EXPECT_TRUE(rig.account.stored.empty());
}

TEST_F(PlaceTest, ARingNobodyTakesEndsAtItsDeadlineAndSaysSo) {
    rig.machines.scripted = true;
    ASSERT_FALSE(place("bo"));
    auto machine = rig.machines.last;
    ASSERT_TRUE(machine);
    // The machine's 35 s ring: the step runs 5 ms after it and finds the call ended.
    machine->timeout = 35'000;
    rig.driver->syncCall();
    machine->queued = {E{E::ended{oe::CallEndReason::noAnswer}}};
    rig.clock.advance(35'004'000);
    EXPECT_TRUE(rig.driver->call()) << "not before its time";
    rig.clock.advance(1'000);
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.failures(), std::vector<std::string>{"Bo did not join (no answer)."});
    EXPECT_NE(std::find(rig.journal.begin(), rig.journal.end(), "end_viewer call-link-bo"), rig.journal.end())
        << "the ringing link is ended with the call";
}

TEST_F(PlaceTest, HangingUpARingingIncomingCallDeclinesItQuietly) {
    rig.driver->incomingCallRequest(callRequest(7, "bo-uid", "Bo"));
    rig.driver->hangUp();
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.journal.front(), "deny 7");
    EXPECT_EQ(rig.ended(), std::vector<std::string>{"approval-7"});
    EXPECT_EQ(rig.logs.back(), "call ended: declined");
    EXPECT_TRUE(rig.failures().empty());
}

// A call that rings in while placing or knocking waits for a credential is left ringing: the
// attempt gives way with "Hang up first." and the ring can still be answered.
TEST_F(PlaceTest, ARingArrivingWhileACallOrKnockAwaitsItsCredentialKeepsRinging) {
    auto& dee = rig.addPerson("dee", "Dee");
    dee.callID = "call-dee";
    for (const bool knock : {false, true}) {
        rig.journal.clear();
        rig.events.clear();
        rig.directory.credentialGate.emplace();
        const auto attempt = start(knock ? rig.driver->joinCall("call-dee") : rig.driver->placeCall("bo", false));
        rig.clock.runPending();
        ASSERT_FALSE(attempt->done);

        rig.driver->incomingCallRequest(callRequest(7, "cy-uid", "Cy"));
        const auto ringing = rig.driver->call();
        ASSERT_TRUE(ringing);
        ASSERT_EQ(rig.all<events::IncomingCallOffered>().size(), 1u);

        rig.directory.credentialGate->resolve();
        rig.directory.credentialGate.reset();
        rig.clock.runPending();
        ASSERT_TRUE(attempt->done);
        EXPECT_EQ(attempt->error, CoreError::notAllowed("Hang up first.")) << knock;
        EXPECT_EQ(rig.driver->call(), ringing);
        EXPECT_TRUE(rig.viewers.opened.empty());
        EXPECT_TRUE(rig.ended().empty());
        EXPECT_EQ(rig.driver->call()->waiting.size(), 1u);

        const auto answer = start(rig.driver->answerJoinRequest("approval-7", true));
        rig.clock.runPending();
        EXPECT_TRUE(answer->done);
        EXPECT_EQ(rig.journal, std::vector<std::string>{"approve 7"});
        EXPECT_EQ(rig.driver->call()->snapshot.phase, CallPhase::connected);
        rig.driver->hangUp();
    }
}

TEST_F(PlaceTest, AddingSomeoneToACallThisMacDoesNotCarryAsksTheHub) {
    rig.addPerson("cy", "Cy").uid.reset();
    connect();
    // The hub is Bo's Mac: this Mac placed the call.
    const auto add = [&](const std::string& id) {
        const auto out = start(rig.driver->placeCall(id, false));
        rig.clock.runPending();
        return out->error;
    };
    EXPECT_EQ(add("cy"), CoreError::notAllowed("Cy cannot be added from this Mac right now."));
    rig.addPerson("dee", "Dee");
    EXPECT_FALSE(add("dee"));
    EXPECT_EQ(rig.journal.back(), "call_add dee-uid Dee");
    EXPECT_EQ(rig.driver->call()->snapshot.invited, std::vector<std::string>{"dee"});
    EXPECT_FALSE(add("dee"));
    EXPECT_EQ(rig.driver->call()->snapshot.invited, std::vector<std::string>{"dee"});
    rig.clock.advance(30'000'000);
    EXPECT_TRUE(rig.driver->call()->snapshot.invited.empty());
    // Without a streaming link nobody can be asked.
    rig.driver->setLinkStreaming("call-link-bo", false);
    EXPECT_EQ(add("dee"), CoreError::notAllowed("Dee cannot be added from this Mac right now."));
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
