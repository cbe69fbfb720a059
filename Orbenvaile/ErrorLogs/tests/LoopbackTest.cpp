#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Orbenvaile/ErrorLogs/ErrorLogs.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"

using namespace Orbenvaile;
using Orbenvaile::telemetry::testing::LoopbackService;

TEST(ErrorLogsLoopback, AnUncleanExitIsCapturedRedactedAndCleared) {
    LoopbackService loop;
    const telemetry::TelemetryBackend backend{loop.service.baseUrl(), telemetry::testing::kAppKey};
    auto environment = [&loop] {
        KTWelkorDiagnostics::WelkorDiagnosticsEnvironment e;
        e.secretStores = [&loop](const std::string& s) { return loop.secrets(s); };
        e.dataHome = loop.data.path();
        e.transport = loop.transport();
        e.now = [] { return 1'796'083'200.0 + 36'000 - 978'307'200.0; };
        e.labels = [] { return std::pair<std::string, std::string>("2.0", "200"); };
        e.uuid = KTWelkorLite::randomUUIDv4;
        e.actor = loop.executor("test.diagnostics");
        e.requests = loop.executor("test.diagnostics.io");
        e.sanitize = [](const std::string& text) { return text; };
        return e;
    };
    OrbenvaileEngine::platform::UserDefaults defaults;
    telemetry::SystemLog log(dispatch::systemClock(), nullptr);
    std::shared_ptr<ErrorLogs> model;
    loop.main->runSync([&] {
        model = ErrorLogs::make(ErrorLogsDependencies{
            *loop.main, defaults, loop.data.path() / "ErrorLogs/unclean-exit.log", [] { return 1'796'119'200.0; },
            [] {
                return std::optional<std::string>(
                    "partial line\nAnn Example saw 10.1.2.3 fail\nviewer kX3vQ9mN2pL7rT5wY8zB1cD4eF6g: path "
                    "direct\nsegfault\n");
            },
            "/home/ann", telemetry::Logger(log, telemetry::appSubsystem, "WelkorLite")});
        // The first launch: no client yet, so the user consents from the section first.
        model->start(false, diagnosticsClients(backend, environment),
                     [] { return std::vector<std::string>{"Ann Example"}; });
    });
    ASSERT_TRUE(loop.waitOnMain([&] { return !model->running(); }));
    loop.main->runSync([&] { ErrorLogsSection(model).toggle(true); });
    ASSERT_TRUE(loop.waitOnMain([&] { return !model->busy(); }));
    ASSERT_TRUE(model->status() && model->status()->consentAccepted);

    // The run after an unexpected end.
    loop.main->runSync([&] { model->sync(true); });
    ASSERT_TRUE(loop.waitOnMain([&] { return !model->running(); }));
    const auto reports = loop.service.acceptedDiagnosticReports();
    ASSERT_EQ(reports.size(), 1u);
    const auto body = nlohmann::json::parse(reports[0]);
    EXPECT_EQ(body["category"], "unclean_exit");
    EXPECT_EQ(body["text"],
              "== Orbenvaile log, the run that ended unexpectedly ==\n"
              "partial line\n<name> saw <ip> fail\nviewer <id>: path direct\nsegfault\n");
    EXPECT_EQ(body["manual"], false);
    EXPECT_EQ(body["distribution_channel"], "developer_id");
    // The receipt covers the record: file and pending keys gone, the sequence stays.
    EXPECT_FALSE(std::filesystem::exists(model->uncleanExitLogPath()));
    EXPECT_FALSE(defaults.number(ErrorLogs::pendingSequenceKey));
    EXPECT_EQ(defaults.number(ErrorLogs::sequenceKey), 1);
    EXPECT_TRUE(log.entries(telemetry::appSubsystem, 0).empty());
}
