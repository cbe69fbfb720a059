#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/ErrorLogs/ErrorLogs.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/ManualClock.hpp"

using namespace Orbenvaile;
using KTWelkorDiagnostics::WelkorDiagnosticCaptureResult;
using KTWelkorDiagnostics::WelkorDiagnosticReceipt;
using KTWelkorDiagnostics::WelkorDiagnosticsError;
using KTWelkorDiagnostics::WelkorDiagnosticsStatus;

namespace {

struct Capture {
    std::optional<std::uint64_t> checkpoint;
    std::string category;
    std::optional<std::string> text;
};

// A diagnostics client with a status the test sets and results it chooses.
struct FakeDiagnostics final : DiagnosticsClient {
    WelkorDiagnosticsStatus state;
    bool flushFails = false, captureFails = false, actionFails = false;
    WelkorDiagnosticCaptureResult flushResult = WelkorDiagnosticCaptureResult::notEligible();
    // none: uploaded with a receipt for the checkpoint
    std::optional<WelkorDiagnosticCaptureResult> captureResult;
    std::vector<Capture> captures;
    int actions = 0;
    std::optional<dispatch::Deferred<>> hold;  // actions wait for it

    dispatch::Async<WelkorDiagnosticsStatus> status() override { co_return state; }
    dispatch::Async<WelkorDiagnosticCaptureResult> flushPending() override {
        if (flushFails) throw WelkorDiagnosticsError::serverRejected(500);
        co_return flushResult;
    }
    dispatch::Async<WelkorDiagnosticCaptureResult> capture(
        std::string category, std::optional<std::uint64_t> checkpoint, bool,
        std::optional<KTWelkorDiagnostics::WelkorDiagnosticIdentity>,
        KTWelkorDiagnostics::WelkorDiagnosticLogProvider provider) override {
        if (captureFails) throw WelkorDiagnosticsError::invalidResponse();
        auto text = co_await provider();
        captures.push_back({checkpoint, category, text});
        if (captureResult) co_return *captureResult;
        co_return WelkorDiagnosticCaptureResult::uploaded(WelkorDiagnosticReceipt{"r", 0, 0, checkpoint});
    }
    dispatch::Async<void> act(bool consent) {
        ++actions;
        if (hold) co_await *hold;
        if (actionFails) throw WelkorDiagnosticsError::serverRejected(403);
        state.consentAccepted = consent;
        state.enrolled = true;
    }
    dispatch::Async<void> acceptConsent(std::string) override { return act(true); }
    dispatch::Async<void> withdrawConsent() override { return act(false); }
    dispatch::Async<void> deleteData() override { return act(false); }
};

constexpr double kNow = 1'796'083'200;

struct World {
    World()
        : main(clock.makeExecutor({"main", "test"})),
          log(clock, [this](const telemetry::SystemLogEntry& e) { lines.push_back(e.message); }) {
        client->state.consentAccepted = true;
        client->state.enrolled = true;
        model = ErrorLogs::make(
            ErrorLogsDependencies{*main, defaults, folder.path() / "share/orbenvaile/ErrorLogs/unclean-exit.log",
                                  [this] { return now; }, [this] { return previousLog; }, "/home/ann",
                                  telemetry::Logger(log, telemetry::appSubsystem, "WelkorLite")});
    }

    void start(bool unclean) {
        model->start(
            unclean, [this] { return client; }, [] { return std::vector<std::string>{"Ann Example"}; });
        clock.runPending();
    }
    std::optional<double> key(const char* k) const { return defaults.number(k); }
    bool fileThere() const { return std::filesystem::exists(model->uncleanExitLogPath()); }

    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main;
    telemetry::SystemLog log;
    std::vector<std::string> lines;
    OrbenvaileEngine::platform::UserDefaults defaults;
    OrbenvaileEngine::platform::TempFolder folder{"error-logs"};
    std::shared_ptr<FakeDiagnostics> client = std::make_shared<FakeDiagnostics>();
    double now = kNow;
    std::optional<std::string> previousLog = std::string("Ann Example crashed in /home/ann/work\n");
    std::shared_ptr<ErrorLogs> model;
};

}  // namespace

TEST(ErrorLogs, FirstUncleanExitIsRecordedAndCaptured) {
    World w;
    w.client->captureResult = WelkorDiagnosticCaptureResult::queued();
    w.start(true);
    EXPECT_EQ(w.key(ErrorLogs::sequenceKey), 1);
    EXPECT_EQ(w.key(ErrorLogs::pendingSequenceKey), 1);
    EXPECT_EQ(w.key(ErrorLogs::pendingAtKey), kNow);
    ASSERT_EQ(w.client->captures.size(), 1u);
    EXPECT_EQ(w.client->captures[0].checkpoint, 1u);
    EXPECT_EQ(w.client->captures[0].category, "unclean_exit");
    EXPECT_EQ(w.client->captures[0].text,
              "== Orbenvaile log, the run that ended unexpectedly ==\n<name> crashed in ~/work\n");
    struct stat file {
    }, dir{};
    ASSERT_EQ(::stat(w.model->uncleanExitLogPath().c_str(), &file), 0);
    ASSERT_EQ(::stat(w.model->uncleanExitLogPath().parent_path().c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    // Queued keeps the record; a later activation offers it again and the receipt clears it.
    EXPECT_TRUE(w.fileThere());
    w.client->captureResult.reset();
    w.model->sync(false);
    w.clock.runPending();
    EXPECT_EQ(w.client->captures.size(), 2u);
    EXPECT_FALSE(w.fileThere());
    EXPECT_FALSE(w.key(ErrorLogs::pendingSequenceKey));
    EXPECT_FALSE(w.key(ErrorLogs::pendingAtKey));
    EXPECT_EQ(w.key(ErrorLogs::sequenceKey), 1);
    EXPECT_FALSE(w.model->running());
}

TEST(ErrorLogs, WhenNothingIsRecordedOrCaptured) {
    struct Row {
        const char* name;
        std::function<void(World&)> setup;
        bool unclean;
        std::optional<double> sequence;
        std::size_t captures;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"sharing off", [](World& w) { w.client->state.consentAccepted = false; }, true, std::nullopt, 0, {}},
        {"a snapshot pending at the client",
         [](World& w) { w.client->state.hasPendingSnapshot = true; },
         true,
         std::nullopt,
         0,
         {}},
        {"a withdrawal pending", [](World& w) { w.client->state.withdrawalPending = true; }, true, std::nullopt, 0, {}},
        {"not enrolled", [](World& w) { w.client->state.enrolled = false; }, true, std::nullopt, 0, {}},
        {"the flush fails",
         [](World& w) { w.client->flushFails = true; },
         true,
         std::nullopt,
         0,
         {"Error logs not synced: WelkorDiagnosticsError"}},
        {"no previous-run log", [](World& w) { w.previousLog.reset(); }, true, std::nullopt, 0, {}},
        {"a clean exit", [](World&) {}, false, std::nullopt, 0, {}},
        {"the capture fails: kept",
         [](World& w) { w.client->captureFails = true; },
         true,
         1,
         0,
         {"Error logs not synced: WelkorDiagnosticsError"}},
    };
    for (const auto& row : rows) {
        World w;
        row.setup(w);
        w.start(row.unclean);
        EXPECT_EQ(w.key(ErrorLogs::pendingSequenceKey), row.sequence) << row.name;
        EXPECT_EQ(w.client->captures.size(), row.captures) << row.name;
        EXPECT_EQ(w.lines, row.lines) << row.name;
        EXPECT_TRUE(w.model->status()) << row.name;  // published on every path
    }
}

TEST(ErrorLogs, PendingRecordAgeAndCheckpoint) {
    struct Row {
        const char* name;
        std::optional<double> at;
        std::optional<double> sequence;
        std::optional<std::uint64_t> checkpoint;
        std::size_t captures;
        bool kept;
    };
    const Row rows[] = {
        {"fresh", kNow - 10, 3, std::nullopt, 1, false},
        {"a day ahead still counts", kNow + 86400, 3, std::nullopt, 1, false},
        {"exactly 604800 s old", kNow - 604800, 3, std::nullopt, 0, false},
        {"not above the checkpoint", kNow - 10, 3, 3, 0, true},
        {"above the checkpoint", kNow - 10, 4, 3, 1, false},
        {"no date", std::nullopt, 3, std::nullopt, 0, false},
    };
    for (const auto& row : rows) {
        World w;
        w.client->state.sourceCheckpoint = row.checkpoint;
        std::filesystem::create_directories(w.model->uncleanExitLogPath().parent_path());
        std::ofstream(w.model->uncleanExitLogPath()) << "old log\n";
        if (row.at) w.defaults.setNumber(ErrorLogs::pendingAtKey, *row.at);
        if (row.sequence) w.defaults.setNumber(ErrorLogs::pendingSequenceKey, *row.sequence);
        w.defaults.setNumber(ErrorLogs::sequenceKey, 4);
        w.start(false);
        EXPECT_EQ(w.client->captures.size(), row.captures) << row.name;
        EXPECT_EQ(w.fileThere(), row.kept) << row.name;
        EXPECT_EQ(w.key(ErrorLogs::pendingSequenceKey).has_value(), row.kept) << row.name;
        EXPECT_EQ(w.key(ErrorLogs::sequenceKey), 4) << row.name;
    }

    // A date without a sequence: nothing is removed.
    World w;
    w.defaults.setNumber(ErrorLogs::pendingAtKey, kNow);
    EXPECT_FALSE(w.model->pendingSequence());
    EXPECT_TRUE(w.key(ErrorLogs::pendingAtKey));
    // A sequence that is not a number goes.
    w.defaults.setString(ErrorLogs::pendingSequenceKey, "x");
    EXPECT_FALSE(w.model->pendingSequence());
    EXPECT_FALSE(w.key(ErrorLogs::pendingAtKey));
}

TEST(ErrorLogs, AFolderThatCannotBeMadeKeepsNothing) {
    World w;
    std::ofstream(w.folder.path() / "share") << "a file where the folder goes";
    w.start(true);
    EXPECT_FALSE(w.key(ErrorLogs::sequenceKey));
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "Error log not kept: system_error");
}

TEST(ErrorLogs, StartWithoutAClient) {
    World w;
    w.model->start(
        true, []() -> std::shared_ptr<DiagnosticsClient> { throw WelkorDiagnosticsError::invalidConfiguration(); }, {});
    EXPECT_FALSE(w.model->client());
    EXPECT_EQ(w.lines, std::vector<std::string>{"Error logs not configured: WelkorDiagnosticsError"});
    ErrorLogsSection section(w.model);
    EXPECT_FALSE(section.controlsEnabled());
    EXPECT_FALSE(section.toggleOn());
    EXPECT_FALSE(section.statusLine());
    section.toggle(true);
    EXPECT_FALSE(w.model->busy());
}

TEST(ErrorLogs, UserActions) {
    World w;
    w.client->captureResult = WelkorDiagnosticCaptureResult::queued();
    w.start(true);
    ASSERT_TRUE(w.fileThere());
    ErrorLogsSection section(w.model);
    EXPECT_TRUE(section.toggleOn());

    // Off asks first; cancelling runs nothing.
    section.toggle(false);
    EXPECT_TRUE(section.confirmsStop);
    section.dismissDialogs();
    EXPECT_EQ(w.client->actions, 0);

    // Stopping: busy, a second request dropped, then the pending record goes with consent.
    w.client->hold.emplace();
    section.toggle(false);
    section.confirmStop();
    EXPECT_TRUE(w.model->busy());
    EXPECT_FALSE(section.controlsEnabled());
    section.confirmRemoval();
    w.clock.runPending();
    EXPECT_EQ(w.client->actions, 1);
    w.client->hold->resolve();
    w.client->hold.reset();
    w.clock.runPending();
    EXPECT_FALSE(w.model->busy());
    EXPECT_FALSE(section.toggleOn());
    EXPECT_FALSE(w.fileThere());
    EXPECT_FALSE(w.key(ErrorLogs::pendingSequenceKey));

    // A refused consent shows its message in red until the next action starts.
    w.client->actionFails = true;
    section.toggle(true);
    w.clock.runPending();
    EXPECT_EQ(section.statusLine(), (ErrorLogsSection::Line{ErrorLogsSection::acceptFailure, true}));
    w.client->actionFails = false;
    w.client->hold.emplace();
    section.toggle(true);
    EXPECT_FALSE(section.statusLine());
    w.client->hold->resolve();
    w.client->hold.reset();
    w.clock.runPending();
    EXPECT_TRUE(section.toggleOn());
}

TEST(ErrorLogsSection, StatusLine) {
    struct Row {
        const char* name;
        bool withdrawal, deletion;
        std::optional<std::string> failure;
        std::optional<ErrorLogsSection::Line> line;
    };
    const ErrorLogsSection::Line pending{ErrorLogsSection::pendingLine, false};
    const Row rows[] = {
        {"nothing pending", false, false, std::nullopt, std::nullopt},
        {"a withdrawal pending", true, false, std::nullopt, pending},
        {"a deletion pending", false, true, std::nullopt, pending},
        {"a failure beats pending", true, false, ErrorLogsSection::removeFailure,
         ErrorLogsSection::Line{ErrorLogsSection::removeFailure, true}},
    };
    for (const auto& row : rows) {
        World w;
        w.client->state.withdrawalPending = row.withdrawal;
        w.client->state.deletionPending = row.deletion;
        w.client->actionFails = row.failure.has_value();
        w.start(false);
        ErrorLogsSection section(w.model);
        if (row.failure) {
            section.confirmsRemoval = true;
            section.confirmRemoval();
            w.clock.runPending();
            w.client->state.withdrawalPending = row.withdrawal;
            dispatch::spawn(w.model->refresh());
            w.clock.runPending();
        }
        EXPECT_EQ(section.statusLine(), row.line) << row.name;
    }
}
