#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/SerialExecutor.hpp"

namespace dispatch {
namespace {

TEST(SerialExecutor, RunsPostedWorkInOrderOnANamedThread) {
    SerialExecutor ex(queues::hostPipeline);
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) ex.post([&order, i] { order.push_back(i); });
    std::string osName;
    std::string label;
    ex.runSync([&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        osName = name;
        label = currentQueueLabel();
    });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(osName, "orb-host-pipe");
    EXPECT_EQ(label, "orbenvaile.host.pipeline");
    EXPECT_EQ(QueueName::fromLabel("orbenvaile.audio.playout").osName, "orb-audio.playo");
}

TEST(SerialExecutor, RunSyncPassesExceptionsBackAndIsRefusedOnItsOwnThread) {
    SerialExecutor ex(queues::camera);
    EXPECT_THROW(ex.runSync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    std::promise<bool> refused;
    ex.post([&] {
        try {
            ex.runSync([] {});
            refused.set_value(false);
        } catch (const std::logic_error&) {
            refused.set_value(true);
        }
    });
    EXPECT_TRUE(refused.get_future().get());
}

TEST(SerialExecutor, TimersFireAndACancelledOneNever) {
    SerialExecutor ex(queues::render);
    std::atomic<int> cancelledRuns{0};
    std::promise<void> done;
    std::atomic<int> ticks{0};
    Timer cancelled = ex.after(2'000, [&] { ++cancelledRuns; });
    cancelled.cancel();
    Timer tick;
    ex.runSync([&] {
        tick = ex.every(1'000, [&] {
            if (++ticks == 3) tick.cancel();
        });
    });
    Timer last = ex.after(20'000, [&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(ticks, 3);
}

TEST(SerialExecutor, DestroyingRunsWhatWasPostedFirst) {
    std::atomic<int> ran{0};
    {
        SerialExecutor ex(queues::capture);
        for (int i = 0; i < 10; ++i) ex.post([&] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
}

TEST(MainLoop, RunsUntilQuitWithWorkFromOtherThreads) {
    MainLoop loop;
    std::vector<std::string> seen;  // touched only on the loop
    auto note = [&](std::string what) {
        seen.push_back(std::move(what));
        if (seen.size() == 2) loop.quit();
    };
    Timer timer = loop.after(1'000, [&] { note("timer"); });
    std::thread other([&] { loop.runSync([&] { note(currentQueueLabel()); }); });
    loop.run();
    other.join();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "timer"}));
}

}  // namespace
}  // namespace dispatch
