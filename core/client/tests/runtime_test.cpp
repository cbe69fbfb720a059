// The engine runtime: one shared context with exactly two workers, tasks with join handles and
// abort, blocking work off the workers, and the engines' clock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/client/rt/thread_name.hpp"
#include "host_engine_fixture.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using test::eventually;
using test::run;
using test::runtime;

// Threads of this process whose system name is `name`.
int threads_with_os_name(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    return n;
}

// Two host engines started from two threads at the same moment share one runtime with exactly two
// workers; another engine after they stopped adds none. Exit code 0 when all holds.
int engines_from_two_threads() {
    std::atomic<bool> go{false};
    std::shared_ptr<engine::HostEngine> hosts[2];
    auto start = [&](int i) {
        while (!go) {}
        auto started = engine::HostEngine::start(test::HostEngineFixture::loopback_options(),
                                                 std::make_shared<test::KeySigner>(),
                                                 std::make_shared<engine::MemorySecretStore>(),
                                                 std::make_shared<test::HostEvents>());
        if (started.ok()) hosts[i] = started.value();
    };
    std::thread a(start, 0);
    std::thread b(start, 1);
    go = true;
    a.join();
    b.join();
    if (!hosts[0] || !hosts[1]) return 1;
    if (!eventually([] { return rt::live_threads("orbenvaile-engine") == 2; })) return 2;
    for (auto& h : hosts) {
        h->stop();
        if (!h->task_for_testing().join_blocking().ok()) return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (rt::live_threads("orbenvaile-engine") != 2 || threads_with_os_name("orb-engine") != 2) return 4;
    auto again = engine::HostEngine::start(test::HostEngineFixture::loopback_options(),
                                           std::make_shared<test::KeySigner>(),
                                           std::make_shared<engine::MemorySecretStore>(),
                                           std::make_shared<test::HostEvents>());
    if (!again.ok()) return 5;
    again.value()->stop();
    (void)again.value()->task_for_testing().join_blocking();
    if (rt::live_threads("orbenvaile-engine") != 2 || threads_with_os_name("orb-engine") != 2) return 6;
    return 0;
}

// In a fresh process, so that no earlier test has started the runtime.
TEST(EngineRuntime, TwoWorkersForTwoEnginesStartedAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(engines_from_two_threads()), ::testing::ExitedWithCode(0), "");
}

// A handler still running when the process exits finishes before objects made before the runtime
// are destroyed. Exit code 0 when it saw them alive, 3 when it ran after their destruction.
std::atomic<bool> made_before_alive{false};
struct MadeBeforeTheRuntime {
    MadeBeforeTheRuntime() { made_before_alive = true; }
    ~MadeBeforeTheRuntime() { made_before_alive = false; }
};

// Destroyed last and slowly, so that the process outlives the handler's wait.
struct SlowToDestroy {
    ~SlowToDestroy() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
};

[[noreturn]] void exit_while_a_handler_runs() {
    static SlowToDestroy slow;
    static MadeBeforeTheRuntime made_before;
    auto rt = io::engine_runtime();
    if (!rt.ok()) std::_Exit(1);
    std::atomic<bool> started{false};
    asio::post(rt.value()->context(), [&started] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!made_before_alive) std::_Exit(3);
    });
    while (!started) std::this_thread::yield();
    std::exit(0);
}

TEST(EngineRuntime, ExitWaitsForTheRunningHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_handler_runs(), ::testing::ExitedWithCode(0), "");
}

// Keeps an engine until static objects are destroyed.
struct KeepsAnEngine {
    std::shared_ptr<engine::HostEngine> host;
};

// An engine let go after the runtime stopped for the process's end (here by an object made before
// the runtime) does not wait for its delivery thread: its task never runs again to close the
// queue. Exit code 0 when the process ended; the alarm ends one that waits.
[[noreturn]] void exit_with_an_engine_kept() {
    static KeepsAnEngine keeper;
    alarm(20);
    auto started = engine::HostEngine::start(test::HostEngineFixture::loopback_options(),
                                             std::make_shared<test::KeySigner>(),
                                             std::make_shared<engine::MemorySecretStore>(),
                                             std::make_shared<test::HostEvents>());
    if (!started.ok()) std::_Exit(1);
    keeper.host = std::move(started.value());
    std::exit(0);
}

TEST(EngineRuntime, AnEngineLetGoAfterTheRuntimeStoppedDoesNotHoldTheExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_an_engine_kept(), ::testing::ExitedWithCode(0), "");
}

TEST(EngineRuntime, TasksRunOnNamedWorkers) {
    auto name = run([]() -> asio::awaitable<std::string> { co_return rt::this_thread_name(); }());
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(name.value(), "orbenvaile-engine");
    char os[16] = {};
    auto os_name = run([&]() -> asio::awaitable<std::string> {
        pthread_getname_np(pthread_self(), os, sizeof os);
        co_return std::string(os);
    }());
    EXPECT_EQ(os_name.value(), "orb-engine");
}

TEST(EngineRuntime, JoinSeesValueFailureAndAbort) {
    auto value = run([]() -> asio::awaitable<int> { co_return 42; }());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), 42);

    auto failed = run([]() -> asio::awaitable<int> {
        throw std::runtime_error("the store is locked");
        co_return 0;
    }());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "the store is locked");

    // A task waiting on a timer that never fires ends at once when aborted.
    auto forever = runtime().spawn(io::sleep_until(std::chrono::steady_clock::now(), std::nullopt));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(forever.finished());
    forever.abort();
    auto aborted = forever.join_blocking();
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(aborted.error(), "aborted");

    // One task awaits another's join handle.
    auto inner = runtime().spawn([]() -> asio::awaitable<int> { co_return 7; }());
    auto outer = run([&]() -> asio::awaitable<int> {
        auto r = co_await inner.join();
        co_return r.ok() ? r.value() + 1 : -1;
    }());
    EXPECT_EQ(outer.value(), 8);
}

TEST(EngineRuntime, BlockingWorkLeavesTheWorkers) {
    auto where = run([]() -> asio::awaitable<std::string> {
        const std::thread::id worker = std::this_thread::get_id();
        auto rt = io::engine_runtime();
        auto which = [] { return std::this_thread::get_id(); };
        const std::thread::id blocking = co_await rt.value()->run_blocking(which);
        co_return blocking != worker && rt::this_thread_name() == "orbenvaile-engine" ? "apart" : "same";
    }());
    EXPECT_EQ(where.value(), "apart");

    // While a blocking job waits, both workers stay free for tasks.
    std::atomic<bool> release{false};
    auto blocked = runtime().spawn(test::task([&]() -> asio::awaitable<int> {
        auto wait_for_release = [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        };
        co_return co_await runtime().run_blocking(wait_for_release);
    }));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run([]() -> asio::awaitable<int> { co_return 3; }()).value(), 3);
    release = true;
    EXPECT_EQ(blocked.join_blocking().value(), 1);
}

TEST(EngineClock, SleepUntilAndNow) {
    const auto base = std::chrono::steady_clock::now();
    // A deadline already past completes at once.
    auto past = run(io::sleep_until(base - std::chrono::seconds(5), 0));
    EXPECT_TRUE(past.ok());
    auto soon = run(io::sleep_until(base, 2'000));
    EXPECT_TRUE(soon.ok());
    EXPECT_GE(io::now_us(base), 2'000u);
    // A base instant later than the clock gives 0, not a wrapped value.
    EXPECT_EQ(io::now_us(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0u);
}

}  // namespace
}  // namespace orbenvaile::client
