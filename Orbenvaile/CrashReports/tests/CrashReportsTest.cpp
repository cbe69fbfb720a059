#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/CrashReports/CrashReports.hpp"
#include "dispatch/ManualClock.hpp"

using namespace Orbenvaile;
using KTWelkorCrashes::WelkorCrashError;
using KTWelkorCrashes::WelkorCrashStatus;

namespace {

// A crash client whose calls can be held open or made to fail.
struct FakeCrashClient final : CrashClient {
    int configures = 0, flushes = 0, enables = 0, deletions = 0, statuses = 0;
    bool configureFails = false, flushFails = false, changeFails = false;
    std::optional<dispatch::Deferred<>> hold;  // configure waits for it
    WelkorCrashStatus state;

    dispatch::Async<void> configure() override {
        ++configures;
        if (hold) co_await *hold;
        if (configureFails) throw WelkorCrashError::serverRejected(503);
    }
    dispatch::Async<void> flushPending() override {
        ++flushes;
        if (flushFails) throw WelkorCrashError::invalidResponse();
        co_return;
    }
    dispatch::Async<WelkorCrashStatus> status() override {
        ++statuses;
        co_return state;
    }
    dispatch::Async<void> setEnabled(bool) override {
        ++enables;
        if (changeFails) throw WelkorCrashError::operationInProgress();
        state.crashEnabled = true;
        co_return;
    }
    dispatch::Async<void> deleteData() override {
        ++deletions;
        if (changeFails) throw WelkorCrashError::operationInProgress();
        state.crashEnabled = false;
        co_return;
    }
};

struct World {
    World()
        : main(clock.makeExecutor({"main", "test"})),
          log(clock, [this](const telemetry::SystemLogEntry& e) { lines.push_back(e.message); }) {}

    std::shared_ptr<CrashReports> make() {
        return CrashReports::make(
            *main,
            [this]() -> std::shared_ptr<CrashClient> {
                ++creations;
                if (creationFails) throw WelkorCrashError::invalidConfiguration();
                return client;
            },
            telemetry::Logger(log, telemetry::appSubsystem, "WelkorLite"));
    }

    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main;
    telemetry::SystemLog log;
    std::vector<std::string> lines;
    std::shared_ptr<FakeCrashClient> client = std::make_shared<FakeCrashClient>();
    int creations = 0;
    bool creationFails = false;
};

}  // namespace

TEST(CrashReports, Synchronisation) {
    struct Row {
        const char* name;
        bool launched, creationFails, configureFails, flushFails;
        int creations, configures, flushes;
        std::vector<std::string> lines;
    };
    const std::string creationLine = "Crash reports not synced: WelkorCrashError";
    const Row rows[] = {
        {"before launched", false, false, false, false, 0, 0, 0, {}},
        {"launched", true, false, false, false, 1, 1, 1, {}},
        {"creation fails", true, true, false, false, 1, 0, 0, {creationLine}},
        {"configure fails: no flush", true, false, true, false, 1, 1, 0, {creationLine}},
        {"flush fails", true, false, false, true, 1, 1, 1, {creationLine}},
    };
    for (const auto& row : rows) {
        World w;
        auto reports = w.make();
        reports->launched = row.launched;
        w.creationFails = row.creationFails;
        w.client->configureFails = row.configureFails;
        w.client->flushFails = row.flushFails;
        reports->start();
        w.clock.runPending();
        EXPECT_FALSE(reports->running()) << row.name;
        EXPECT_EQ(w.creations, row.creations) << row.name;
        EXPECT_EQ(w.client->configures, row.configures) << row.name;
        EXPECT_EQ(w.client->flushes, row.flushes) << row.name;
        EXPECT_EQ(w.lines, row.lines) << row.name;
        EXPECT_EQ(reports->client() != nullptr, row.launched && !row.creationFails) << row.name;
    }
}

TEST(CrashReports, AFailedCreationIsRetriedAndActivationsDoNotOverlap) {
    World w;
    auto reports = w.make();
    reports->launched = true;
    w.creationFails = true;
    reports->start();
    w.clock.runPending();
    EXPECT_FALSE(reports->client());
    w.creationFails = false;
    reports->start();
    w.clock.runPending();
    EXPECT_EQ(w.creations, 2);
    EXPECT_TRUE(reports->client());

    // Two activations while the first still runs: one synchronisation; after it: another.
    w.client->hold.emplace();
    reports->start();
    reports->start();
    EXPECT_TRUE(reports->running());
    EXPECT_EQ(w.client->configures, 2);
    w.client->hold->resolve();
    w.client->hold.reset();
    w.clock.runPending();
    EXPECT_FALSE(reports->running());
    reports->start();
    w.clock.runPending();
    EXPECT_EQ(w.client->configures, 3);
}

TEST(CrashReportsSection, NotesByPriority) {
    struct Row {
        const char* name;
        std::optional<WelkorCrashStatus> status;
        bool updateFailed;
        std::optional<CrashReportsSection::Note> note;
        bool toggleOn, toggleEnabled;
    };
    WelkorCrashStatus on;
    on.crashEnabled = true;
    on.active = true;
    WelkorCrashStatus inactive = on;
    inactive.active = false;
    WelkorCrashStatus deleting;
    deleting.deletionPending = true;
    const Row rows[] = {
        {"no client", std::nullopt, false, std::nullopt, false, false},
        {"on and active", on, false, std::nullopt, true, true},
        {"on, not active", inactive, false, CrashReportsSection::Note{CrashReportsSection::inactiveNote, false}, true,
         true},
        {"failed beats inactive", inactive, true, CrashReportsSection::Note{CrashReportsSection::failureNote, true},
         true, true},
        {"deletion beats failure", deleting, true, CrashReportsSection::Note{CrashReportsSection::deletionNote, false},
         false, false},
    };
    World w;
    auto reports = w.make();
    for (const auto& row : rows) {
        auto section = CrashReportsSection::make(reports);
        section->status = row.status;
        section->updateFailed = row.updateFailed;
        EXPECT_EQ(section->note(), row.note) << row.name;
        EXPECT_EQ(section->toggleOn(), row.toggleOn) << row.name;
        EXPECT_EQ(section->toggleEnabled(), row.toggleEnabled) << row.name;
    }
}

TEST(CrashReportsSection, RefreshWaitsForTheRunningSynchronisation) {
    World w;
    auto reports = w.make();
    auto section = CrashReportsSection::make(reports);
    // Before the client exists (launch not reached): no status, no note.
    dispatch::spawn(section->refresh());
    w.clock.runPending();
    EXPECT_FALSE(section->status);
    EXPECT_FALSE(section->note());

    reports->launched = true;
    w.client->hold.emplace();
    reports->start();
    dispatch::spawn(section->refresh());
    w.clock.runPending();
    EXPECT_EQ(w.client->statuses, 0);
    w.client->hold->resolve();
    w.clock.runPending();
    EXPECT_EQ(w.client->statuses, 1);
    ASSERT_TRUE(section->status);
    EXPECT_EQ(w.client->configures, 1);  // the section's start found one running
}

TEST(CrashReportsSection, ChangesAndTheRemovalDialog) {
    World w;
    auto reports = w.make();
    reports->launched = true;
    reports->start();
    w.clock.runPending();
    auto section = CrashReportsSection::make(reports);
    dispatch::spawn(section->refresh());
    w.clock.runPending();

    // A refused change: the red note, the status read again.
    w.client->state.active = true;
    w.client->changeFails = true;
    section->toggle(true);
    EXPECT_TRUE(section->updating);
    EXPECT_FALSE(section->toggleEnabled());
    w.clock.runPending();
    EXPECT_FALSE(section->updating);
    EXPECT_EQ(section->note()->text, CrashReportsSection::failureNote);
    EXPECT_FALSE(section->toggleOn());
    // A successful one clears it.
    w.client->changeFails = false;
    section->toggle(true);
    w.clock.runPending();
    EXPECT_FALSE(section->note());
    EXPECT_TRUE(section->toggleOn());

    // Off asks first; dismissing changes nothing.
    section->toggle(false);
    EXPECT_TRUE(section->confirmsRemoval);
    section->dismissDialog();
    w.clock.runPending();
    EXPECT_FALSE(section->confirmsRemoval);
    EXPECT_FALSE(section->updating);
    EXPECT_EQ(w.client->deletions, 0);
    EXPECT_TRUE(section->toggleOn());
    // Confirming removes.
    section->toggle(false);
    section->confirmRemoval();
    w.clock.runPending();
    EXPECT_EQ(w.client->deletions, 1);
    EXPECT_FALSE(section->toggleOn());
}
