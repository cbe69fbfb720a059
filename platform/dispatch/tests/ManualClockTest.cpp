#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/ManualClock.hpp"

namespace dispatch {
namespace {

TEST(ManualClock, TimersOfAllExecutorsFireInTimeOrderAndCancelledOnesNever) {
    ManualClock clock(1'000'000);
    auto a = clock.makeExecutor(QueueName::fromLabel("orbenvaile.a"));
    auto b = clock.makeExecutor(QueueName::fromLabel("orbenvaile.b"));
    std::vector<std::string> fired;
    auto note = [&](std::string what) {
        return [&fired, &clock, what] { fired.push_back(what + "@" + std::to_string(clock.nowUs())); };
    };
    Timer t1 = a->after(30'000, note("a30"));
    Timer t2 = b->after(10'000, note("b10"));
    Timer t3 = a->after(20'000, note("a20-cancelled"));
    Timer t4 = b->after(20'000, note("b20"));
    Timer tick = a->every(25'000, note("tick"));
    {
        Timer dropped = b->after(5'000, note("dropped"));  // a handle let go cancels its timer
    }
    t3.cancel();
    EXPECT_FALSE(t3.active());
    EXPECT_TRUE(t1.active());

    clock.advance(60'000);
    EXPECT_EQ(fired, (std::vector<std::string>{"b10@1010000", "b20@1020000", "tick@1025000", "a30@1030000",
                                               "tick@1050000"}));
    EXPECT_FALSE(t1.active());  // a one-shot that has fired
    EXPECT_TRUE(tick.active());
    EXPECT_EQ(clock.nowUs(), 1'060'000u);
    EXPECT_EQ(clock.nextDueUs(), std::optional<Micros>(1'075'000));
}

TEST(ManualClock, PostedWorkRunsInOrderAndWorkItPostsRunsToo) {
    ManualClock clock;
    auto ex = clock.makeExecutor(queues::camera);
    std::vector<int> order;
    ex->post([&] {
        order.push_back(1);
        ex->post([&] { order.push_back(3); });
    });
    ex->post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());  // nothing runs until the test says so
    clock.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualClock, RepeatingTimerCancelledFromItsOwnRunStops) {
    ManualClock clock;
    auto ex = clock.makeExecutor(queues::audioPlayout);
    int runs = 0;
    Timer timer;
    timer = ex->every(20'000, [&] {
        if (++runs == 3) timer.cancel();
    });
    while (clock.advanceToNext()) {
    }
    EXPECT_EQ(runs, 3);
}

TEST(ManualClock, RunSyncIsRefusedOnItsOwnWorkAndLabelsAreKnown) {
    ManualClock clock;
    auto cam = clock.makeExecutor(queues::camera);
    auto other = clock.makeExecutor(queues::render);
    bool refused = false;
    std::string seen;
    cam->post([&] {
        seen = currentQueueLabel();
        EXPECT_TRUE(cam->isCurrent());
        EXPECT_FALSE(other->isCurrent());
        try {
            cam->runSync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
        other->runSync([&] { EXPECT_EQ(currentQueueLabel(), "orbenvaile.render"); });
    });
    clock.runPending();
    EXPECT_TRUE(refused);
    EXPECT_EQ(seen, "orbenvaile.camera");
    EXPECT_EQ(currentQueueLabel(), "");

    int ran = 0;
    cam->runSync([&] { ++ran; });  // from outside: runs at once
    EXPECT_EQ(ran, 1);
}

TEST(ManualClock, WorkOfADestroyedExecutorNeverRuns) {
    ManualClock clock;
    auto ex = clock.makeExecutor(queues::capture);
    bool ran = false;
    ex->post([&] { ran = true; });
    Timer t = ex->after(1'000, [&] { ran = true; });
    ex.reset();
    clock.advance(10'000);
    EXPECT_FALSE(ran);
    EXPECT_EQ(clock.nextDueUs(), std::nullopt);
}

TEST(ManualClock, MillisecondStampsWrapAndDifferencesSurvive) {
    ManualClock clock((Micros{1} << 32) * 1000 - 5'000);  // 5 ms before the 32-bit wrap
    const auto before = clock.nowMs32();
    EXPECT_EQ(before, 0xFFFFFFFBu);
    const auto wall = clock.wallMs();
    clock.advance(12'000);
    EXPECT_EQ(clock.nowMs32(), 7u);
    EXPECT_EQ(msBetween(before, clock.nowMs32()), 12);
    EXPECT_EQ(msBetween(clock.nowMs32(), before), -12);
    EXPECT_EQ(clock.wallMs() - wall, 12);
}

}  // namespace
}  // namespace dispatch
