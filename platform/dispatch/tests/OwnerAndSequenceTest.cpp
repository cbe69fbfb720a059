#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "dispatch/ManualClock.hpp"
#include "dispatch/SequenceChecker.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "dispatch/WeakOwner.hpp"

namespace dispatch {
namespace {

TEST(WeakOwner, GuardedWorkStopsWhenTheOwnerGoesOrEndsEarly) {
    int runs = 0;
    std::function<void(int)> later;
    std::function<void()> afterInvalidate;
    {
        WeakOwner owner;
        later = owner.guard([&runs](int n) { runs += n; });
        later(2);
        EXPECT_EQ(runs, 2);
        WeakOwner second;
        afterInvalidate = second.guard([&runs] { ++runs; });
        second.invalidate();
        afterInvalidate();
        EXPECT_EQ(runs, 2);
        EXPECT_FALSE(second.ref());
        EXPECT_TRUE(owner.ref());
    }
    later(5);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(WeakOwner::Ref{});
}

TEST(SequenceCheckerDeathTest, ACallFromAnotherThreadStopsTheDebugBuildAndSaysWhere) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled only into debug builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialExecutor ex(QueueName::fromLabel("orbenvaile.test.owner"));
            SequenceChecker checker(ex);
            ex.runSync([&] { checker.check(); });  // right thread: passes
            checker.check();                         // the test's thread: stops
        },
        "runs on orbenvaile.test.owner, called from a thread of no executor");
#endif
}

TEST(OnManualExecutor, TheTestsThreadPlaysAManualExecutorsThreadOnlyWhileItLives) {
    ManualClock clock;
    auto main = clock.makeExecutor(QueueName::fromLabel("orbenvaile.main"));
    auto other = clock.makeExecutor(QueueName::fromLabel("orbenvaile.other"));
    SequenceChecker checker(*main);
    EXPECT_FALSE(main->isCurrent());
    {
        OnManualExecutor onMain(*main);
        EXPECT_TRUE(main->isCurrent());
        EXPECT_EQ(currentQueueLabel(), "orbenvaile.main");
        checker.check();
        // Work of another executor run meanwhile is that executor's; then the test's thread is
        // main's again.
        bool otherOnly = false;
        other->post([&] { otherOnly = other->isCurrent() && !main->isCurrent(); });
        clock.runPending();
        EXPECT_TRUE(otherOnly);
        EXPECT_TRUE(main->isCurrent());
    }
    EXPECT_FALSE(main->isCurrent());
    EXPECT_EQ(currentQueueLabel(), "");
    SerialExecutor real(QueueName::fromLabel("orbenvaile.test.real"));
    EXPECT_THROW(OnManualExecutor{real}, std::logic_error);
}

}  // namespace
}  // namespace dispatch
