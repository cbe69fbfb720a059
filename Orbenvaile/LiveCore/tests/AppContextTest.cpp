#include "Orbenvaile/LiveCore/AppContext.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "dispatch/Async.hpp"

namespace Orbenvaile {
namespace {

// The name the thread list shows for the calling thread.
std::string threadName() {
    std::string name;
    std::getline(std::ifstream("/proc/thread-self/comm"), name);
    return name;
}

void ensureApplication(std::unique_ptr<QCoreApplication>& app) {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "app-context-test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
}

// Every thread the context makes carries its own name, none the process's, and runs its work there.
TEST(AppContext, EveryThreadHasItsOwnName) {
    std::unique_ptr<QCoreApplication> app;
    ensureApplication(app);
    AppContext context;
    std::set<std::string> names;
    for (dispatch::Executor* e : context.threads()) {
        const auto& osName = e->name().osName;
        SCOPED_TRACE(e->name().label);
        EXPECT_LE(osName.size(), 15u);
        EXPECT_NE(osName, "orbenvaile");
        EXPECT_TRUE(names.insert(osName).second) << osName << " is taken twice";
        std::string seen;
        e->runSync([&seen] { seen = threadName(); });
        EXPECT_EQ(seen, osName);
    }
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(context.main.name().label, "main");
}

// At quit an account request still under way answers on the main thread; settling finishes it
// and drops its answer while the parts live, so its waiter wakes then and not later, with the
// main executor, after the parts have gone.
TEST(AppContext, AtQuitAnAnswerStillUnderWayWakesItsWaiterWhileThePartsLive) {
    std::unique_ptr<QCoreApplication> app;
    ensureApplication(app);
    auto context = std::make_unique<AppContext>();
    auto alive = std::make_shared<bool>(true);
    bool woken = false;
    bool wokenWhileAlive = false;
    {
        dispatch::Deferred<int> answer;
        dispatch::spawn([](dispatch::Deferred<int>::Waiting a, std::shared_ptr<bool> alive, bool& woken,
                           bool& wokenWhileAlive) -> dispatch::Async<> {
            try {
                (void)co_await a;
            } catch (const dispatch::AbandonedError&) {
                woken = true;
                wokenWhileAlive = *alive;
            }
        }(answer.wait(), alive, woken, wokenWhileAlive));
        std::promise<void> started;
        auto underWay = started.get_future();
        context->account.post([&started, &main = context->main, answer]() mutable {
            started.set_value();
            // The request takes a moment: its answer comes after the loop has returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            main.post([answer]() mutable { answer.resolve(1); });
        });
        ASSERT_EQ(underWay.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    context->settleAtQuit();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(wokenWhileAlive);
    *alive = false;
    context.reset();
}

}  // namespace
}  // namespace Orbenvaile
