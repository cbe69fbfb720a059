// The facade's call operations reach the call driver it is given; without one they are refused.
#include <gtest/gtest.h>

#include "CallFakes.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"

namespace Orbenvaile::calls::testing {
namespace {

struct Recorder final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

TEST(LiveCoreCallsTest, WithoutADriverCallsAreRefused) {
    LiveCore facade("");
    auto call = start(facade.call("bo", false));
    ASSERT_TRUE(call->done);
    ASSERT_TRUE(call->error);
    EXPECT_EQ(*call->error, CoreError::notSignedIn());
    facade.hangUp();  // nothing to end
    EXPECT_FALSE(facade.callConnected());
}

TEST(LiveCoreCallsTest, OperationsGoToTheDriver) {
    Rig rig;
    rig.addPerson("bo", "Bo");
    LiveCore facade("", {.calls = rig.driver.get()});

    auto call = start(facade.call("bo", false));
    rig.clock.runPending();
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->error) << call->error->message();
    ASSERT_TRUE(rig.driver->call());
    EXPECT_FALSE(facade.callConnected());  // still ringing

    facade.setMuted(true);
    EXPECT_TRUE(rig.driver->audio().muted());
    EXPECT_TRUE(rig.driver->call()->snapshot.isMuted);

    // Signing out hangs up first.
    auto out = start(facade.signOut());
    rig.clock.runPending();
    EXPECT_TRUE(out->done);
    EXPECT_FALSE(rig.driver->call());
}

TEST(LiveCoreCallsTest, StartingAnnouncesTheMissedCalls) {
    Rig rig;
    oe::CallHistoryRecord missed;
    missed.id = "m1";
    missed.direction = oe::CallDirection::incoming;
    missed.peer = "Bo";
    missed.access = "call";
    missed.address = "bo";
    missed.startedAtMs = missed.endedAtMs = rig.clock.wallMs() - 1000;
    missed.endReason = "missed";
    rig.account.stored = {missed};
    LiveCore facade("", {.calls = rig.driver.get()});
    facade.setListener(std::make_shared<Recorder>());
    (void)start(facade.start());
    rig.clock.runPending();
    ASSERT_EQ(rig.all<events::MissedCallEvent>().size(), 1u);
    EXPECT_EQ(rig.all<events::MissedCallEvent>()[0].call.id, "m1");
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
