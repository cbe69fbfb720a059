#include "OrbenvaileRelauncher/Watchdog.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace OrbenvaileRelauncher {
namespace {

constexpr const char* kWatched = "com.quellmark.orbenvaile";

// A scripted system: the marker, the running instances and the launches are set by the test, and
// every call is recorded.
class FakeSystem : public WatchdogSystem {
public:
    std::optional<std::int32_t> readMarker() override { return marker; }
    std::vector<std::int32_t> runningInstances() override {
        ++scans;
        return running;
    }
    bool watch(std::int32_t pid) override {
        watchCalls.push_back(pid);
        return !refused.contains(pid);
    }
    void release(std::int32_t pid) override { released.push_back(pid); }
    LaunchResult launch() override {
        ++launches;
        if (launchError) return {std::nullopt, *launchError};
        return {nextPid++, {}};
    }
    void log(LogLevel level, const std::string& line) override {
        lines.push_back((level == LogLevel::error ? "<3>" : "<5>") + line);
    }

    std::optional<std::int32_t> marker;
    std::vector<std::int32_t> running;
    std::set<std::int32_t> refused;
    std::optional<std::string> launchError;
    std::int32_t nextPid = 900;

    int scans = 0;
    int launches = 0;
    std::vector<std::int32_t> watchCalls;
    std::vector<std::int32_t> released;
    std::vector<std::string> lines;
};

class WatchdogTest : public ::testing::Test {
protected:
    // Starts with `pids` running, then lets the log start afresh.
    void startWith(std::vector<std::int32_t> pids) {
        system_.running = std::move(pids);
        watchdog_.start();
        system_.lines.clear();
    }
    // Instance `pid` ends at `now` with the marker as it is, and is gone from the running list.
    void end(std::int32_t pid, double now) {
        std::erase(system_.running, pid);
        watchdog_.onExit(pid, now);
    }
    // Runs every timer due up to `until`, jumping the clock from deadline to deadline.
    void runTimersUntil(double until) {
        while (const auto due = watchdog_.nextDeadline()) {
            if (*due > until) break;
            watchdog_.onTimer(*due);
        }
    }

    FakeSystem system_;
    Watchdog watchdog_{kWatched, "/opt/orbenvaile/bin/orbenvaile", system_};
};

TEST(RelaunchBudgetTest, ThreeReopeningsInAnyTenMinutes) {
    RelaunchBudget budget;
    const std::pair<double, bool> steps[] = {
        {0, true},     {100, true},  {200, true},
        {300, false},  // refused ones are not recorded
        {599.9, false},
        {600, true},   // the 0 s entry is exactly 600 s old and leaves
        {650, false},
        {700, true},   // the 100 s entry leaves
    };
    for (const auto& [now, allowed] : steps) EXPECT_EQ(budget.allow(now), allowed) << "at " << now;
    EXPECT_EQ(budget.recent, (std::vector<double>{200, 600, 700}));
}

TEST_F(WatchdogTest, StartLogsWhatIsWatchedAndWatchesEachRunningInstanceOnce) {
    system_.running = {41, 42, 43};
    system_.refused = {43};  // no longer an instance when it comes to holding it
    watchdog_.start();
    EXPECT_EQ(system_.lines,
              std::vector<std::string>{"<5>watching com.quellmark.orbenvaile at /opt/orbenvaile/bin/orbenvaile"});
    EXPECT_EQ(watchdog_.watchedForTesting(), (std::set<std::int32_t>{41, 42}));

    system_.running = {41, 42, 44};
    watchdog_.watchRunningInstances();
    EXPECT_EQ(watchdog_.watchedForTesting(), (std::set<std::int32_t>{41, 42, 44}));
    EXPECT_EQ(system_.watchCalls, (std::vector<std::int32_t>{41, 42, 43, 44}));
}

TEST_F(WatchdogTest, ExitIsJudgedByTheMarker) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> marker;
        std::vector<std::string> lines;
        bool reopens;
    };
    const Case cases[] = {
        {"marker absent", std::nullopt, {"<5>com.quellmark.orbenvaile (pid 42) quit normally"}, false},
        {"marker names another", 43, {"<5>com.quellmark.orbenvaile (pid 42) quit normally"}, false},
        {"marker names it", 42, {"<5>com.quellmark.orbenvaile (pid 42) quit unexpectedly: reopening it"}, true},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        Watchdog watchdog(kWatched, "/opt/orbenvaile/bin/orbenvaile", system);
        system.running = {42};
        watchdog.start();
        system.lines.clear();
        system.running.clear();
        system.marker = c.marker;

        watchdog.onExit(42, 50.0);
        EXPECT_EQ(system.lines, c.lines) << c.name;
        EXPECT_EQ(system.released, std::vector<std::int32_t>{42}) << c.name;
        EXPECT_TRUE(watchdog.watchedForTesting().empty()) << c.name;
        if (!c.reopens) {
            EXPECT_EQ(watchdog.nextDeadline(), std::nullopt) << c.name;
            continue;
        }
        ASSERT_EQ(watchdog.nextDeadline(), 51.0) << c.name;
        watchdog.onTimer(50.999);
        EXPECT_EQ(system.launches, 0) << c.name;
        watchdog.onTimer(51.0);
        EXPECT_EQ(system.launches, 1) << c.name;
        EXPECT_EQ(system.lines.back(), "<5>reopened, pid 900") << c.name;
        EXPECT_EQ(watchdog.watchedForTesting(), std::set<std::int32_t>{900}) << c.name;
        EXPECT_EQ(watchdog.nextDeadline(), std::nullopt) << c.name;
    }
}

TEST_F(WatchdogTest, EndOfAnUnwatchedPidIsIgnored) {
    startWith({42});
    system_.marker = 7;
    watchdog_.onExit(7, 10.0);
    EXPECT_TRUE(system_.lines.empty());
    EXPECT_TRUE(system_.released.empty());
}

TEST_F(WatchdogTest, InstanceBackBeforeTheDelayMeansNoReopenAndNoLine) {
    startWith({42});
    system_.marker = 42;
    end(42, 10.0);
    system_.lines.clear();
    system_.running = {55};  // started by the user within the second
    runTimersUntil(20.0);
    EXPECT_EQ(system_.launches, 0);
    EXPECT_TRUE(system_.lines.empty());
}

TEST_F(WatchdogTest, FailedReopenIsLogged) {
    startWith({42});
    system_.marker = 42;
    system_.launchError = "No such file or directory";
    end(42, 10.0);
    runTimersUntil(11.0);
    EXPECT_EQ(system_.lines.back(), "<3>reopening failed: No such file or directory");
    EXPECT_TRUE(watchdog_.watchedForTesting().empty());
}

TEST_F(WatchdogTest, BudgetOnAFakeClock) {
    startWith({100});
    // Each crash leaves the marker holding the crashed id. Reopened instances get 900, 901, ...;
    // after the refusal the user opens the application by hand as 950.
    struct Step {
        double at;
        std::int32_t pid;
        std::string line;
    };
    const Step steps[] = {
        {0, 100, "<5>com.quellmark.orbenvaile (pid 100) quit unexpectedly: reopening it"},
        {100, 900, "<5>com.quellmark.orbenvaile (pid 900) quit unexpectedly: reopening it"},
        {200, 901, "<5>com.quellmark.orbenvaile (pid 901) quit unexpectedly: reopening it"},
        {300, 902, "<3>com.quellmark.orbenvaile quit unexpectedly again: not reopened (3 times in 10 min already)"},
        {600, 950, "<5>com.quellmark.orbenvaile (pid 950) quit unexpectedly: reopening it"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(watchdog_.watchedForTesting(), std::set<std::int32_t>{step.pid}) << "at " << step.at;
        system_.lines.clear();
        system_.marker = step.pid;
        end(step.pid, step.at);
        EXPECT_EQ(system_.lines, std::vector<std::string>{step.line}) << "at " << step.at;
        runTimersUntil(step.at + 10);
        if (watchdog_.watchedForTesting().empty()) {
            system_.running = {950};
            watchdog_.watchRunningInstances();
        }
        system_.running.assign(watchdog_.watchedForTesting().begin(), watchdog_.watchedForTesting().end());
    }
    EXPECT_EQ(system_.launches, 4);
}

TEST_F(WatchdogTest, TwoInstancesAreJudgedEachOnItsOwn) {
    startWith({41, 42});
    system_.marker = 42;  // the newer one wrote last
    end(41, 5.0);
    EXPECT_EQ(system_.lines, std::vector<std::string>{"<5>com.quellmark.orbenvaile (pid 41) quit normally"});
    end(42, 6.0);
    EXPECT_EQ(system_.lines.back(), "<5>com.quellmark.orbenvaile (pid 42) quit unexpectedly: reopening it");
    EXPECT_EQ(system_.released, (std::vector<std::int32_t>{41, 42}));
}

TEST_F(WatchdogTest, QuitsWithinOneDelayEachGetTheirOwnReopenTime) {
    startWith({41, 42});
    system_.marker = 41;
    end(41, 5.0);
    system_.marker = 42;
    end(42, 5.5);
    EXPECT_EQ(watchdog_.nextDeadline(), 6.0);
    watchdog_.onTimer(6.0);
    EXPECT_EQ(system_.launches, 1);
    system_.running = {900};
    EXPECT_EQ(watchdog_.nextDeadline(), 6.5);
    watchdog_.onTimer(6.5);
    EXPECT_EQ(system_.launches, 1);  // the first reopening already brought it back
}

}  // namespace
}  // namespace OrbenvaileRelauncher
