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

}  // namespace
}  // namespace Orbenvaile::calls::testing
