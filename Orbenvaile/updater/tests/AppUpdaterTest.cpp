// The wrapper over a scripted machinery, on the model graph and a manual clock.
#include <gtest/gtest.h>

#include "ModelFixture.hpp"
#include "Orbenvaile/updater/AppUpdater.hpp"
#include "ScriptedFramework.hpp"

namespace Orbenvaile::updater {
namespace {

// The updater's lines, apart from what the models around it write.
bool isUpdateLine(const std::string& m) {
    for (const char* start : {"update", "no update feed", "no call or screen session", "automatic update"})
        if (m.rfind(start, 0) == 0) return true;
    return false;
}

using Orbenvaile::testing::ModelTest;

const UpdateBuildValues kBuilt{"https://updates.example/feed", "a2V5"};

class AppUpdaterTest : public ModelTest {
protected:
    ScriptedFramework* framework = nullptr;
    int made = 0;

    std::unique_ptr<AppUpdater> makeUpdater(UpdateBuildValues values = kBuilt) {
        return std::make_unique<AppUpdater>(
            std::move(values),
            [this](const UpdateBuildValues&) {
                ++made;
                auto f = std::make_unique<ScriptedFramework>();
                framework = f.get();
                return f;
            },
            *main, log);
    }
    std::unique_ptr<AppUpdater> started() {
        makeApp();
        auto u = makeUpdater();
        u->start(app);
        run();
        return u;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            if (isUpdateLine(l.message)) out.push_back(l.message);
        return out;
    }
};

TEST_F(AppUpdaterTest, AMissingOrEmptyBuildValueKeepsUpdatesOff) {
    const UpdateBuildValues rows[] = {
        {std::nullopt, std::nullopt}, {"https://updates.example/feed", std::nullopt},
        {std::nullopt, "a2V5"},       {"", "a2V5"},
        {"https://updates.example/feed", ""},
    };
    makeApp();
    for (const auto& values : rows) {
        log.clear();
        auto u = makeUpdater(values);
        u->start(app);
        u->checkForUpdates();
        u->setAutomaticallyChecks(true);
        run();
        EXPECT_EQ(messages(), std::vector<std::string>{"no update feed or key in this build: updates are off"});
        EXPECT_FALSE(u->isAvailable.get());
        EXPECT_FALSE(u->hasController());
        EXPECT_EQ(made, 0);
    }
}

TEST_F(AppUpdaterTest, StartingCopiesTheMachineryStateAndFollowsItsCanCheckFlag) {
    makeApp();
    auto u = makeUpdater();
    u->start(app);
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(framework->calls, std::vector<std::string>{"start"});
    EXPECT_TRUE(u->isAvailable.get());
    EXPECT_TRUE(u->canCheck.get());
    EXPECT_TRUE(u->automaticallyChecks().get());
    EXPECT_EQ(messages(), std::vector<std::string>{"updates from https://updates.example/feed, automatic check on"});

    framework->canCheck = false;
    framework->last = 1'700'000'000'000;
    (*framework->observer)();
    EXPECT_TRUE(u->canCheck.get());  // moved onto the main executor
    run();
    EXPECT_FALSE(u->canCheck.get());
    EXPECT_EQ(u->lastCheck.get(), std::optional<std::int64_t>(1'700'000'000'000));

    u->checkForUpdates();
    EXPECT_EQ(framework->calls.back(), "check");
    // A change reported after the wrapper is gone reaches nothing.
    auto observer = framework->observer;
    u.reset();
    (*observer)();
    run();
}

TEST_F(AppUpdaterTest, TogglesReachTheMachineryOnlyWhenItsSettingDiffers) {
    auto u = started();
    framework->calls.clear();
    Orbenvaile::testing::Counter told(u->automaticallyChecks());
    u->setAutomaticallyChecks(true);  // already on in the machinery
    EXPECT_TRUE(framework->calls.empty());
    EXPECT_EQ(told.take(), 0);
    u->setAutomaticallyChecks(false);
    u->setAutomaticallyDownloads(true);
    u->setAutomaticallyDownloads(true);
    EXPECT_EQ(framework->calls, (std::vector<std::string>{"checks=off", "downloads=on"}));
    EXPECT_EQ(told.take(), 1);
}

TEST_F(AppUpdaterTest, ReportsOfTheMachineryAreLoggedWithTheirLevels) {
    using Line = dispatch::RecordingLogSink::Line;
    using dispatch::LogLevel;
    const UpdateItem item{"57", "1.2", "https://u.example/a.zip", 10, std::string(64, 'a'), "https://u.example/"};
    struct Row {
        const char* what;
        std::function<void(AppUpdater&)> report;
        std::vector<Line> expected;
    };
    const Row rows[] = {
        {"feed that does not verify", [](AppUpdater& u) { u.didFinishLoadingFeed(FeedSignature::failed); },
         {{LogLevel::error, "app", "update feed: its signature does not verify"}}},
        {"verified feed", [](AppUpdater& u) { u.didFinishLoadingFeed(FeedSignature::verified); }, {}},
        {"update found", [&item](AppUpdater& u) { u.didFindValidUpdate(item); },
         {{LogLevel::info, "app", "update found: 1.2 (57)"}}},
        {"no update found", [](AppUpdater& u) { u.didFinishUpdateCycle(UpdateError{1001, "You’re up to date."}); }, {}},
        {"cycle ended well", [](AppUpdater& u) { u.didFinishUpdateCycle(std::nullopt); }, {}},
        {"cycle failed",
         [](AppUpdater& u) { u.didFinishUpdateCycle(UpdateError{2001, "The update feed could not be loaded."}); },
         {{LogLevel::error, "app", "update check: The update feed could not be loaded."}}},
        {"no schedule", [](AppUpdater& u) { u.willNotScheduleUpdateCheck(); },
         {{LogLevel::info, "app", "automatic update check off: no check scheduled"}}},
    };
    auto u = started();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        framework->last = 42;
        row.report(*u);
        EXPECT_EQ(log.lines(), row.expected);
    }
    // Every cycle end refreshes, whatever its error.
    EXPECT_EQ(u->lastCheck.get(), std::optional<std::int64_t>(42));
}

// What makes the application busy, and how it ends.
struct BusyRow {
    const char* what;
    std::function<void(AppModel&)> begin;
    std::function<void(AppModel&)> end;
};

std::vector<BusyRow> busyRows() {
    return {
        {"a call being placed",
         [](AppModel& m) {
             CallSnapshot s;
             s.id = "c1";
             s.phase = CallPhase::calling;
             m.call.setSnapshot(s);
         },
         [](AppModel& m) { m.call.setSnapshot(CallSnapshot::idle()); }},
        {"an incoming call ringing",
         [](AppModel& m) {
             IncomingCall c;
             c.id = "r1";
             c.caller.id = "p1";
             m.call.setRinging(c);
         },
         [](AppModel& m) { m.call.setRinging(std::nullopt); }},
        {"a screen being viewed here",
         [](AppModel& m) {
             ViewerSession s;
             s.id = "v1";
             m.viewing.setSessions({s});
         },
         [](AppModel& m) { m.viewing.setSessions({}); }},
        {"this computer watched",
         [](AppModel& m) {
             HostingSnapshot s;
             s.watchers.push_back(Watcher{.id = "7", .name = "Ana"});
             m.hosting.setSnapshot(s);
         },
         [](AppModel& m) { m.hosting.setSnapshot({}); }},
    };
}

TEST_F(AppUpdaterTest, NothingInstallsOrRelaunchesWhileASessionRunsAndHeldActionsRunAfterIt) {
    const UpdateItem item{"57", "1.2", "https://u.example/a.zip", 10, std::string(64, 'a'), "https://u.example/"};
    for (const bool relaunch : {false, true}) {
        for (const auto& row : busyRows()) {
            SCOPED_TRACE(std::string(row.what) + (relaunch ? ", relaunch" : ", downloaded"));
            auto u = started();
            std::vector<int> ran;
            row.begin(*app);
            ASSERT_TRUE(u->isBusy());
            log.clear();
            if (relaunch) {
                EXPECT_TRUE(u->shouldPostponeRelaunch(item, [&ran] { ran.push_back(1); }));
                EXPECT_TRUE(u->shouldPostponeRelaunch(item, [&ran] { ran.push_back(2); }));
            } else {
                EXPECT_TRUE(u->willInstallUpdateOnQuit(item, [&ran] { ran.push_back(1); }));
                EXPECT_TRUE(u->willInstallUpdateOnQuit(item, [&ran] { ran.push_back(2); }));
            }
            EXPECT_EQ(u->waitingForTesting(), 2u);
            EXPECT_TRUE(u->idleTimerForTesting());
            clock.advance(idleTick * 3);  // still busy: ticks pass, nothing runs
            EXPECT_TRUE(ran.empty());

            row.end(*app);
            EXPECT_FALSE(u->isBusy());
            EXPECT_TRUE(ran.empty());  // only the next tick releases them
            clock.advance(idleTick);
            EXPECT_EQ(ran, (std::vector<int>{1, 2}));
            EXPECT_EQ(u->waitingForTesting(), 0u);
            EXPECT_FALSE(u->idleTimerForTesting());
            std::vector<std::string> expected;
            if (!relaunch) expected.push_back("update 1.2 downloaded");
            expected.push_back("update ready: it is installed when the call or screen session ends");
            if (!relaunch) expected.push_back("update 1.2 downloaded");
            expected.push_back("update ready: it is installed when the call or screen session ends");
            expected.push_back("no call or screen session any more: installing the update");
            EXPECT_EQ(messages(), expected);
            clock.advance(idleTick * 2);
            EXPECT_EQ(ran.size(), 2u);
            u.reset();
            app.reset();
            run();
        }
    }
}

TEST_F(AppUpdaterTest, WithNothingRunningOrNoModelActionsRunAtOnce) {
    const UpdateItem item{"57", "1.2", "https://u.example/a.zip", 10, std::string(64, 'a'), "https://u.example/"};
    auto u = started();
    int ran = 0;
    EXPECT_FALSE(u->shouldPostponeRelaunch(item, [&ran] { ++ran; }));
    EXPECT_EQ(ran, 0);  // the machinery relaunches itself
    EXPECT_TRUE(u->willInstallUpdateOnQuit(item, [&ran] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(messages().back(), "update 1.2 downloaded");

    busyRows()[0].begin(*app);
    app.reset();  // the model is gone: counted as not busy
    EXPECT_FALSE(u->isBusy());
    EXPECT_TRUE(u->willInstallUpdateOnQuit(item, [&ran] { ++ran; }));
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(u->idleTimerForTesting());
}

}  // namespace
}  // namespace Orbenvaile::updater
