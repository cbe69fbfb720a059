#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/Async.hpp"
#include "dispatch/ManualClock.hpp"

namespace dispatch {
namespace {

Async<int> twice(Deferred<int>::Waiting input) {
    int v = co_await input;
    co_return v * 2;
}

Async<void> record(std::vector<std::string>& log, Deferred<int>::Waiting input) {
    try {
        int v = co_await twice(input);
        log.push_back("got " + std::to_string(v));
    } catch (const std::exception& e) {
        log.push_back(std::string("error ") + e.what());
    }
}

TEST(Async, ResultsAndErrorsFlowThroughNestedTasks) {
    std::vector<std::string> log;
    Deferred<int> ok, bad;
    spawn(record(log, ok.wait()));
    spawn(record(log, bad.wait()));
    EXPECT_TRUE(log.empty());
    bad.fail(std::make_exception_ptr(std::runtime_error("boom")));
    ok.resolve(21);
    ok.resolve(5);  // a second result is ignored
    EXPECT_EQ(log, (std::vector<std::string>{"error boom", "got 42"}));
}

TEST(Async, AnAlreadyResolvedDeferredDoesNotSuspendAndADroppedOneWakesItsWaiters) {
    std::vector<std::string> log;
    Deferred<int> ready;
    ready.resolve(1);
    spawn(record(log, ready.wait()));
    EXPECT_EQ(log, (std::vector<std::string>{"got 2"}));
    {
        Deferred<int> dropped;
        spawn(record(log, dropped.wait()));
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "error the awaited work was abandoned");
}

Async<void> hop(Executor& ex, std::vector<std::string>& log, ManualClock& clock) {
    log.push_back("before");
    co_await switchTo(ex);
    log.push_back("on executor " + std::string(currentQueueLabel()));
    co_await sleepFor(ex, 30'000);
    log.push_back("slept until " + std::to_string(clock.nowUs()));
}

TEST(Async, SwitchToAndSleepForResumeOnTheExecutorAtTheirTime) {
    ManualClock clock(1'000'000);
    auto ex = clock.makeExecutor(QueueName::fromLabel("orbenvaile.main"));
    std::vector<std::string> log;
    spawn(hop(*ex, log, clock));
    EXPECT_EQ(log, (std::vector<std::string>{"before"}));
    clock.runPending();
    EXPECT_EQ(log.size(), 2u);
    clock.advance(29'999);
    EXPECT_EQ(log.size(), 2u);
    clock.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"before", "on executor orbenvaile.main", "slept until 1030000"}));
}

}  // namespace
}  // namespace dispatch
