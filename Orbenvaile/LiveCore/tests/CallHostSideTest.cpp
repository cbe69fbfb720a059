// The host side as the call driver sees it: a call session it hands over streams this screen and
// shows among the watchers until it is stopped; pending requests in the engine's form; no core
// engine object behind a fake engine.
#include <gtest/gtest.h>

#include "HostedFixture.hpp"
#include "Orbenvaile/LiveCore/CallHostSide.hpp"

namespace Orbenvaile::live {
namespace {

struct CallHostSideTest : HostedFixture {};

TEST_F(CallHostSideTest, HandedOverCallSessionsStreamUntilStopped) {
    auto h = start();
    CallHostSide side(*h);
    EXPECT_FALSE(side.engine());  // the fake has no core object behind it
    EXPECT_FALSE(side.hasHostedViewers());

    OrbenvaileEngine::ViewerInfo viewer;
    viewer.session = 5;
    viewer.width = 1280;
    viewer.height = 720;
    side.startStreaming(viewer, "Bo", 30);
    ASSERT_TRUE(h->hosted.count(5));
    EXPECT_TRUE(h->hosted.at(5).isCall);
    EXPECT_EQ(h->hosted.at(5).name, "Bo");
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_TRUE(side.hasHostedViewers());

    EXPECT_TRUE(side.stopStreaming(5));
    EXPECT_FALSE(h->hosted.count(5));
    EXPECT_FALSE(side.stopStreaming(5));
    EXPECT_TRUE(side.invitedSessions().empty());
}

TEST_F(CallHostSideTest, PendingRequestsInTheEnginesForm) {
    auto h = start();
    CallHostSide side(*h);
    ApprovalRequest ring;
    ring.id = 9;
    ring.name = "Bo";
    ring.call = true;
    ring.address = "10.0.0.9:5000";
    ring.account = ApprovalAccount{.email = "bo@example.com", .deviceId = "bo-device", .uid = "bo-uid", .owner = false};
    h->approvals[9] = ring;
    const auto& approvals = side.approvals();
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_TRUE(approvals.at(9).call);
    EXPECT_EQ(approvals.at(9).address, "10.0.0.9:5000");
    ASSERT_TRUE(approvals.at(9).account);
    EXPECT_EQ(approvals.at(9).account->uid, "bo-uid");
}

}  // namespace
}  // namespace Orbenvaile::live
