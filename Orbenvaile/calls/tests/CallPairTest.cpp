// Two call drivers, A and B, each on its own fakes, with the test carrying what one side's engines
// would tell the other: a ring accepted and hung up, a ring declined, and a ring into a running call.
#include <gtest/gtest.h>

#include "CallFakes.hpp"

namespace Orbenvaile::calls::testing {
namespace {

struct PairTest : ::testing::Test {
    Rig a;
    Rig b;
    void SetUp() override {
        a.directory.uid = "a-uid";
        a.directory.name = "Ann";
        b.directory.uid = "b-uid";
        b.directory.name = "Bo";
        a.addPerson("b", "Bo").uid = "b-uid";
        b.addPerson("a", "Ann").uid = "a-uid";
    }
    static void settle(Rig& r) { r.clock.runPending(); }
    // What arrives at `to`'s host engine when `from` links to it.
    static oe::ApprovalRequest ringFrom(std::uint64_t id, const std::string& uid, const std::string& name) {
        return callRequest(id, uid, name);
    }
    static oe::ViewerInfo sessionOf(std::uint64_t session, const std::string& uid) {
        oe::ViewerInfo v;
        v.session = session;
        v.device = oe::DeviceRecord{uid, std::nullopt, {}};
        return v;
    }
};

TEST_F(PairTest, ARingsBAndBAcceptsThenBHangsUp) {
    const auto placed = start(a.driver->placeCall("b", false));
    settle(a);
    ASSERT_TRUE(placed->done && !placed->error);
    ASSERT_EQ(a.viewers.opened.at(0).viewerID, "call-link-b");

    b.driver->incomingCallRequest(ringFrom(1, "a-uid", "Ann"));
    ASSERT_EQ(b.all<events::IncomingCallOffered>().at(0).call.caller.name, "Ann");
    // B accepts half a second later.
    b.clock.advance(500'000);
    const auto accepted = start(b.driver->answerJoinRequest("approval-1", true));
    settle(b);
    EXPECT_EQ(b.journal.front(), "approve 1");
    b.driver->joinCallSession(sessionOf(5, "a-uid"), "Ann");
    a.driver->callLinkUpdated("call-link-b");
    settle(a);
    settle(b);
    EXPECT_EQ(a.driver->call()->snapshot.phase, CallPhase::connected);
    EXPECT_EQ(b.driver->call()->snapshot.phase, CallPhase::connected);
    EXPECT_EQ(a.driver->call()->snapshot.participants, std::vector<std::string>{"b"});
    EXPECT_EQ(b.driver->call()->snapshot.participants, std::vector<std::string>{"a"});
    EXPECT_TRUE(a.driver->audio().capturing());
    EXPECT_TRUE(b.driver->audio().capturing());

    b.driver->hangUp();
    EXPECT_NE(std::find(b.journal.begin(), b.journal.end(), "close_viewer 5 call ended"), b.journal.end());
    a.driver->callLinkClosed("call-link-b", CloseKind::dropped, "call ended");
    EXPECT_FALSE(a.driver->call());
    EXPECT_FALSE(b.driver->call());
    ASSERT_EQ(a.account.stored.size(), 1u);
    ASSERT_EQ(b.account.stored.size(), 1u);
    EXPECT_EQ(a.account.stored[0].endReason, "hung up");
    EXPECT_EQ(b.account.stored[0].endReason, "hung up");
    EXPECT_EQ(a.account.stored[0].peer, "Bo");
    EXPECT_EQ(b.account.stored[0].peer, "Ann");
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(b.failures().empty());
}

TEST_F(PairTest, BRingsAAndADeclines) {
    const auto placed = start(b.driver->placeCall("a", false));
    settle(b);
    ASSERT_TRUE(placed->done && !placed->error);
    a.driver->incomingCallRequest(ringFrom(3, "b-uid", "Bo"));
    const auto declined = start(a.driver->answerJoinRequest("approval-3", false));
    settle(a);
    EXPECT_EQ(a.journal.front(), "deny 3");
    EXPECT_FALSE(a.driver->call());
    // The host's refusal reaches B's link.
    b.driver->callLinkClosed("call-link-a", CloseKind::declined, "the person at the host said no");
    EXPECT_FALSE(b.driver->call());
    EXPECT_EQ(b.failures(), std::vector<std::string>{"Ann declined the call."});
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(a.account.stored.empty());
    EXPECT_TRUE(b.account.stored.empty());
}

// A carries a call with Cy and rings B into it; B takes the ring and knocks on A's call. When the
// knock cannot connect, B's ring ends as unreached, A says B did not connect and B is told that A's
// call could not be reached, and why; when B says no, A says B declined and B is told nothing. The
// kind each of A's links closes with is the one the core reads from B's host's sentence.
TEST_F(PairTest, ARingsBIntoItsCallAndSaysWhyBDidNotJoin) {
    struct Row {
        const char* name;
        bool accepts;
        const char* bDenies;   // what B's host engine is told about A's ring
        CloseKind kind;        // how A's ring link closes then
        const char* sentence;  // and with what sentence
        const char* aSays;
        std::vector<std::string> bIsTold;
    };
    const Row rows[] = {
        {"B's knock is refused", true, "deny_unreached 4", CloseKind::unreachable, "they could not connect to the call",
         "Bo did not join (it did not connect).",
         {"Ann's call cannot be reached from this Mac (cannot reach the other side: connection refused)."}},
        {"B declines", false, "deny 4", CloseKind::declined, "the person at the host said no",
         "Bo did not join (declined).", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig ann;
        Rig bo;
        ann.directory.uid = "a-uid";
        bo.directory.uid = "b-uid";
        ann.addPerson("b", "Bo").uid = "b-uid";
        ann.addPerson("cy", "Cy");
        bo.addPerson("a", "Ann").uid = "a-uid";
        bo.directory.macRecords["a"].id = "a-uid-device";  // the Mac that carries A's call
        // A carries a call with Cy, who asks for Bo.
        ann.driver->incomingCallRequest(callRequest(7, "cy-uid", "Cy"));
        const auto carried = start(ann.driver->answerJoinRequest("approval-7", true));
        settle(ann);
        ann.driver->joinCallSession(sessionOf(3, "cy-uid"), "Cy");
        ann.driver->callAddRequested(3, "b-uid", "Bo");
        settle(ann);
        ASSERT_EQ(ann.viewers.opened.size(), 1u);
        ASSERT_EQ(ann.viewers.opened[0].viewerID, "call-link-b");
        // A's link rings B into the running call.
        bo.driver->incomingCallRequest(callRequest(4, "a-uid", "Ann", true));
        const auto answered = start(bo.driver->answerJoinRequest("approval-4", row.accepts));
        settle(bo);
        ASSERT_TRUE(answered->done);
        if (row.accepts) {
            ASSERT_EQ(bo.viewers.opened.size(), 1u);
            bo.driver->callLinkClosed("call-link-a", CloseKind::unreachable,
                                      "cannot reach the other side: connection refused");
        }
        EXPECT_FALSE(bo.driver->call());
        std::vector<std::string> denials;
        for (const auto& line : bo.journal) {
            if (line.rfind("deny", 0) == 0) denials.push_back(line);
        }
        EXPECT_EQ(denials, std::vector<std::string>{row.bDenies});
        EXPECT_EQ(bo.failures(), row.bIsTold);
        // B's host closes A's ring link with its sentence.
        ann.driver->callLinkClosed("call-link-b", row.kind, row.sentence);
        EXPECT_EQ(ann.failures(), std::vector<std::string>{row.aSays});
        ASSERT_TRUE(ann.driver->call());
        EXPECT_TRUE(ann.driver->call()->snapshot.invited.empty());
    }
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
