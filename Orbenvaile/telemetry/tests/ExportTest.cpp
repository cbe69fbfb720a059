#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Orbenvaile/telemetry/LogExport.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/ManualClock.hpp"
#include "dispatch/SerialExecutor.hpp"

using namespace Orbenvaile::telemetry;

namespace {

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// One line of 99 characters ("c c c ... c").
std::string line(char c) {
    std::string out;
    for (int i = 0; i < 49; ++i) out += std::string{c, ' '};
    return out + c;
}

// `n` such lines, each with its line feed.
std::string lines(char c, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line(c) + "\n";
    return out;
}

struct Sources {
    Sources() : log(clock, nullptr) {
        s.logFolder = folder.path();
        s.systemLog = &log;
        s.clock = &clock;
        s.home = "/home/ann";
    }
    dispatch::ManualClock clock;
    SystemLog log;
    OrbenvaileEngine::platform::TempFolder folder{"telemetry-export"};
    LogSources s;
};

}  // namespace

TEST(SystemLog, RingPrivateArgumentsAndEcho) {
    dispatch::ManualClock clock;
    std::vector<SystemLogEntry> echoed;
    SystemLog log(clock, [&](const SystemLogEntry& e) { echoed.push_back(e); });
    Logger logger(log, appSubsystem, "WelkorLite");
    logger.error("Crash reports not synced: %{public}s for %s and %{private}s, 100%%",
                 {"WelkorCrashError", "ann", "bob"});
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].message, "Crash reports not synced: WelkorCrashError for <private> and <private>, 100%");
    EXPECT_EQ(echoed[0].category, "WelkorLite");
    EXPECT_EQ(echoed[0].level, dispatch::LogLevel::error);

    for (int i = 0; i < 5001; ++i) log.record(dispatch::LogLevel::info, appSubsystem, "c", std::to_string(i));
    log.record(dispatch::LogLevel::info, "other.subsystem", "c", "not ours");
    const auto kept = log.entries(appSubsystem, 0);
    ASSERT_EQ(kept.size(), 4999u);  // the ring holds 5000, one of them another subsystem's
    EXPECT_EQ(kept.front().message, "2");
    EXPECT_EQ(kept.back().message, "5000");

    // The log file's mirror lands here too.
    log.liveLogMirror("LiveLog")(3, Orbenvaile::LiveLog::Visibility::publicText, "a failure");
    EXPECT_EQ(log.entries(appSubsystem, 0).back().level, dispatch::LogLevel::error);
    EXPECT_EQ(log.entries(appSubsystem, 0).back().category, "LiveLog");
    EXPECT_EQ(log.entries(appSubsystem, 0).back().message, "a failure");
    log.liveLogMirror("LiveLog")(6, Orbenvaile::LiveLog::Visibility::privateText, "viewer Ann connected");
    EXPECT_EQ(log.entries(appSubsystem, 0).back().message, "<private>");
}

TEST(LogExport, SystemLogSectionKeepsTheNewest5000) {
    dispatch::ManualClock clock(1'000'000, 1'796'083'200'000);
    SystemLog log(clock, nullptr);
    for (int i = 0; i < 5001; ++i)
        log.record(dispatch::LogLevel::info, appSubsystem, "app", "line " + std::to_string(i));
    const auto text = systemLogText(log, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 4999);
    EXPECT_EQ(text->substr(0, text->find('\n')), "2026-12-01T00:00:00.000Z [app] line 1");
    EXPECT_TRUE(text->ends_with("[app] line 5000"));
    // Entries older than the window are left out.
    EXPECT_FALSE(systemLogText(log, clock.wallMs() + 1));
}

TEST(LogExport, ThreeSectionsWithinTheBudget) {
    Sources src;
    writeFile(src.s.appLog(false), lines('a', 3000) + "ann opened /home/ann/x\n");
    writeFile(src.s.appLog(true), lines('p', 3000));
    src.log.record(dispatch::LogLevel::info, appSubsystem, "app", "hello from 10.0.0.1");
    const auto text = diagnosticLog({"ann"}, src.s);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), diagnosticLogBudget);
    EXPECT_TRUE(text->starts_with("== Orbenvaile log, this run ==\n"));
    const auto system = text->find("\n== System log, this run (com.quellmark.orbenvaile) ==\n");
    const auto previous = text->find("\n== Orbenvaile log, previous run ==\n");
    ASSERT_NE(system, std::string::npos);
    ASSERT_NE(previous, std::string::npos);
    EXPECT_LT(system, previous);
    EXPECT_NE(text->find("<name> opened ~/x"), std::string::npos);
    EXPECT_NE(text->find("hello from <ip>"), std::string::npos);
    // Each cut body starts at a whole line.
    const auto firstBody = text->substr(text->find('\n') + 1, 100);
    EXPECT_EQ(firstBody, line('a') + "\n");
}

TEST(LogExport, EmptySectionsRaiseTheOthersShare) {
    Sources src;
    writeFile(src.s.appLog(false), "");
    writeFile(src.s.appLog(true), lines('p', 5000));
    src.log.record(dispatch::LogLevel::info, appSubsystem, "app", lines('s', 3000));
    const auto text = diagnosticLog({}, src.s);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("== System log, this run (com.quellmark.orbenvaile) ==\n"));
    const auto previous = text->find("\n== Orbenvaile log, previous run ==\n");
    ASSERT_NE(previous, std::string::npos);
    const std::size_t half = diagnosticLogBudget / 2 - 200;
    EXPECT_LE(text->size() - previous - 36, half);
    EXPECT_GT(text->size() - previous - 36, half - 100);

    // Only the previous run: the whole budget less 200.
    Sources only;
    writeFile(only.s.appLog(true), lines('p', 5000));
    const auto alone = diagnosticLog({}, only.s);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->starts_with("== Orbenvaile log, previous run ==\n"));
    EXPECT_LE(alone->size() - 36, diagnosticLogBudget - 200);
    EXPECT_GT(alone->size() - 36, diagnosticLogBudget - 300);

    Sources none;
    EXPECT_FALSE(diagnosticLog({}, none.s));
}

TEST(LogExport, ReadTailReadsOnlyTheEnd) {
    OrbenvaileEngine::platform::TempFolder folder("telemetry-tail");
    const auto file = folder.path() / "x.log";
    writeFile(file, "\xC3\xA9" + std::string(10, 'z'));
    EXPECT_EQ(readTail(file, 11), "\xEF\xBF\xBD" + std::string(10, 'z'));
    EXPECT_EQ(readTail(file), "\xC3\xA9" + std::string(10, 'z'));
    EXPECT_FALSE(readTail(folder.path() / "missing.log"));
}

TEST(TelemetrySetUp, MissingSettingsLeaveTheFacadeUnconfigured) {
    EXPECT_EQ(TelemetryBackend{}.problem(), "TelemetryServiceRoot missing");
    EXPECT_EQ((TelemetryBackend{"https://t.example", std::nullopt}.problem()), "TelemetryAppKey missing");
    EXPECT_TRUE((TelemetryBackend{"https://t.example", "k"}.usable()));

    const auto c = welkorConfiguration({"https://t.example", "key"}, nullptr);
    EXPECT_EQ(c.endpoint, "https://t.example");
    EXPECT_EQ(c.keychainService, "com.welkor.analytics");
    EXPECT_EQ(c.distributionChannel, KTWelkorLite::WelkorDistributionChannel::developerID);
    EXPECT_EQ(c.uuidResolverTimeout, 3.0);
    EXPECT_FALSE(c.useAbbreviatedRoutes);

    struct Oops : std::runtime_error {
        Oops() : std::runtime_error("x") {}
    };
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(Oops())), "Oops");
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(std::logic_error("x"))), "logic_error");
}

TEST(TelemetrySetUp, TheProviderReadsNamesOnMainAndCollectsOnTheCaller) {
    Sources src;
    writeFile(src.s.appLog(false), "Ann Example called 10.0.0.2\n");
    auto main = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.main"));
    std::atomic<int> onMain{0};
    const auto provider = collectDiagnosticLog(
        [&] {
            if (main->isCurrent()) ++onMain;
            return std::vector<std::string>{"Ann Example"};
        },
        *main, src.s);
    // Two callers at once each collect on their own.
    std::optional<std::string> a, b;
    std::thread first([&] { a = provider(); });
    std::thread second([&] { b = provider(); });
    first.join();
    second.join();
    EXPECT_EQ(onMain.load(), 2);
    EXPECT_EQ(a, "== Orbenvaile log, this run ==\n<name> called <ip>\n");
    EXPECT_EQ(a, b);
}
