// Two call drivers, A and B, each on its own fakes, with the test carrying what one side's engines
// would tell the other: a ring accepted and hung up, and a ring declined.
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
    a.driver->callLinkClosed("call-link-b", "call ended");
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
    b.driver->callLinkClosed("call-link-a", "the person at the host said no");
    EXPECT_FALSE(b.driver->call());
    EXPECT_EQ(b.failures(), std::vector<std::string>{"Ann declined the call."});
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(a.account.stored.empty());
    EXPECT_TRUE(b.account.stored.empty());
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
