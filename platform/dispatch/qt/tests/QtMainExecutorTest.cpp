#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/Async.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/QtMainExecutor.hpp"

namespace dispatch {
namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
    // Runs the loop until `done` or a 5 s guard, so a broken executor fails instead of hanging.
    void runUntil(const std::function<bool()>& done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &app, [] { QCoreApplication::quit(); });
        guard.start(5000);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (done()) QCoreApplication::quit();
        });
        poll.start(1);
        QCoreApplication::exec();
    }

    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

TEST_F(QtMainExecutorTest, WorkPostedFromAnyThreadRunsInOrderOnTheLoopThread) {
    QtMainExecutor main(QueueName::fromLabel("orbenvaile.main"));
    std::vector<int> order;
    bool onMain = true;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            main.post([&, i] {
                order.push_back(i);
                onMain = onMain && main.isCurrent();
            });
        }
    });
    other.join();
    runUntil([&] { return order.size() == 100; });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onMain);
}

TEST_F(QtMainExecutorTest, TimersFireInDueOrderAndCancelledOnesNever) {
    QtMainExecutor main;
    std::vector<int> fired;
    Timer late = main.after(30'000, [&] { fired.push_back(30); });
    Timer early = main.after(5'000, [&] { fired.push_back(5); });
    Timer cancelled = main.after(10'000, [&] { fired.push_back(10); });
    int ticks = 0;
    Timer tick;
    tick = main.every(2'000, [&] {
        if (++ticks == 3) tick.cancel();
    });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    runUntil([&] { return fired.size() == 2 && ticks >= 3; });
    EXPECT_EQ(fired, (std::vector<int>{5, 30}));
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(late.active());
    EXPECT_FALSE(tick.active());
}

TEST_F(QtMainExecutorTest, RunSyncFromAnotherThreadWaitsAndCarriesErrorsBack) {
    QtMainExecutor main;
    bool ran = false;
    bool threw = false;
    bool finished = false;
    std::thread other([&] {
        main.runSync([&] { ran = true; });
        try {
            main.runSync([] { throw std::runtime_error("no"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        finished = true;
    });
    runUntil([&] { return finished; });
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(threw);
    main.post([&] { EXPECT_THROW(main.runSync([] {}), std::logic_error); finished = false; });
    runUntil([&] { return !finished; });
    EXPECT_FALSE(finished);
}

TEST_F(QtMainExecutorTest, NothingPostedRunsAfterTheExecutorIsGone) {
    bool ran = false;
    {
        QtMainExecutor main;
        main.post([&] { ran = true; });
        Timer t = main.after(1'000, [&] { ran = true; });
        (void)t;
    }
    bool waited = false;
    QTimer::singleShot(20, &app, [&] { waited = true; });
    runUntil([&] { return waited; });
    EXPECT_FALSE(ran);
}

// Queued work dropped at the end goes while what it refers to lives: a dropped answer wakes its
// waiter there and then, and a job that waiter queues goes too. None of it runs.
TEST_F(QtMainExecutorTest, DroppedWorkWakesItsWaitersWhileTheyStillLive) {
    auto main = std::make_unique<QtMainExecutor>();
    auto alive = std::make_shared<bool>(true);
    bool ran = false;
    bool woken = false;
    bool wokenWhileAlive = false;
    {
        Deferred<int> answer;
        spawn([](Deferred<int>::Waiting a, std::shared_ptr<bool> alive, bool& woken, bool& wokenWhileAlive,
                 QtMainExecutor& main, bool& ran) -> Async<> {
            try {
                (void)co_await a;
            } catch (const AbandonedError&) {
                woken = true;
                wokenWhileAlive = *alive;
                main.post([&ran] { ran = true; });  // queued while being dropped: dropped as well
            }
        }(answer.wait(), alive, woken, wokenWhileAlive, *main, ran));
        main->post([answer, &ran]() mutable {
            ran = true;
            answer.resolve(1);
        });
    }
    main->dropPending();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(wokenWhileAlive);
    *alive = false;
    main.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dispatch
