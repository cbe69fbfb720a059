#include <gtest/gtest.h>

#include "CallFakes.hpp"
#include "Orbenvaile/calls/LiveHostCalls.hpp"

namespace Orbenvaile::calls::testing {
namespace {

TEST(LiveHostCallsTest, TheHostSidesRequestsRingAndResolve) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    LiveHostCalls calls(*rig.driver);
    live::ApprovalRequest request;
    request.id = 7;
    request.name = "Bo";
    request.call = true;
    request.address = "10.0.0.9:5000";
    request.account = live::ApprovalAccount{"bo-uid", std::nullopt, "bo-device", false};
    calls.incomingCallRequest(request);
    ASSERT_TRUE(rig.driver->call());
    EXPECT_EQ(rig.all<events::IncomingCallOffered>().at(0).call.caller.id, "bo");
    calls.callRequestResolved(7, live::ApprovalOutcome::timedOut);
    EXPECT_FALSE(rig.driver->call());
    EXPECT_EQ(rig.all<events::MissedCallEvent>().size(), 1u);
}

TEST(LiveHostCallsTest, CallSessionsJoinAndLeaveThroughTheHostSide) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    LiveHostCalls calls(*rig.driver);
    live::ViewerInfo stray;
    stray.session = 9;
    stray.isCall = true;
    calls.joinCallSession(stray, "Someone");  // no call: closed
    EXPECT_EQ(rig.journal, std::vector<std::string>{"close_viewer 9 no call"});
    EXPECT_FALSE(calls.callSessionClosed(9));

    live::ApprovalRequest request;
    request.id = 7;
    request.name = "Bo";
    request.call = true;
    request.account = live::ApprovalAccount{"bo-uid", std::nullopt, "bo-device", false};
    calls.incomingCallRequest(request);
    const auto answered = start(rig.driver->answerJoinRequest("approval-7", true));
    rig.clock.runPending();
    live::ViewerInfo bo;
    bo.session = 5;
    bo.isCall = true;
    bo.device = live::DeviceRecord{"bo-uid", std::nullopt, "bo-device"};
    calls.joinCallSession(bo, "Bo");
    EXPECT_EQ(rig.driver->call()->sessions.at(5), "bo");
    EXPECT_EQ(calls.cameraName(5), "Bo");
    EXPECT_TRUE(calls.callSessionClosed(5));
    EXPECT_FALSE(rig.driver->call());
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
