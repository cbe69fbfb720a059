#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/Common.hpp"
#include "Orbenvaile/CrashReports/CrashReports.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"

using namespace Orbenvaile;
using Orbenvaile::telemetry::testing::LoopbackService;

namespace {
// The service activated collection at 2026-12-01T00:00:00Z; the clock stands an hour later.
constexpr double kActivatedAt = 1'796'083'200.0 - 978'307'200.0;
}  // namespace

TEST(CrashReportsLoopback, ASynchronisationEnrolsAndUploadsTheQueuedReport) {
    LoopbackService loop;
    loop.service.setCrashActivatedAt("2026-12-01T00:00:00.000Z");
    std::shared_ptr<KTWelkorCrashes::WelkorCrashes> actor;
    const telemetry::TelemetryBackend backend{loop.service.baseUrl(), telemetry::testing::kAppKey};
    auto now = std::make_shared<std::atomic<double>>(kActivatedAt + 3600);
    auto environment = [&loop, now] {
        KTWelkorCrashes::WelkorCrashEnvironment e;
        e.secretStores = [&loop](const std::string& s) { return loop.secrets(s); };
        e.dataHome = loop.data.path();
        e.transport = loop.transport();
        e.now = [now] { return now->load(); };
        e.labels = [] { return std::pair<std::string, std::string>("2.0", "200"); };
        e.uuid = KTWelkorLite::randomUUIDv4;
        e.actor = loop.executor("test.crashes");
        e.requests = loop.executor("test.crashes.io");
        return e;
    };
    telemetry::SystemLog log(dispatch::systemClock(), nullptr);
    std::shared_ptr<CrashReports> reports;
    loop.main->runSync([&] {
        reports = CrashReports::make(
            *loop.main,
            [&]() -> std::shared_ptr<CrashClient> {
                actor = KTWelkorCrashes::WelkorCrashes::make(crashConfiguration(backend), environment());
                return crashClientOver(actor);
            },
            telemetry::Logger(log, telemetry::appSubsystem, "WelkorLite"));
        reports->launched = true;
        reports->start();
    });
    ASSERT_TRUE(loop.waitOnMain([&] { return !reports->running(); }));
    ASSERT_TRUE(actor);
    const auto status = KTWelkorCrashes::runBlocking(actor->status());
    EXPECT_TRUE(status.enrolled);
    EXPECT_TRUE(status.active);

    // A crash arrives; the next activation's synchronisation uploads it.
    KTWelkorCrashes::WelkorCrashReport r;
    r.reportID = KTWelkorLite::randomUUIDv4();
    r.kind = "crash";
    r.platform = "linux";
    r.appVersion = r.uploaderAppVersion = "2.0";
    r.buildNumber = r.uploaderBuildNumber = "200";
    r.sdkVersion = "1.5.21";
    r.capturedStart = r.capturedEnd = kActivatedAt + 3660;
    r.receivedAt = kActivatedAt + 3720;
    now->store(kActivatedAt + 3720);
    r.payloadJSON = "{\"signal\":11}";
    r.digest = KTWelkorCrashes::welkorHexString(r.payloadJSON);
    KTWelkorCrashes::runBlocking(actor->ingest(r));
    ASSERT_EQ(KTWelkorCrashes::runBlocking(actor->status()).pendingReports, 1);
    loop.main->runSync([&] { reports->start(); });
    ASSERT_TRUE(loop.waitOnMain([&] { return !reports->running(); }));
    const auto uploads = loop.service.acceptedCrashReports();
    ASSERT_EQ(uploads.size(), 1u);
    const auto body = nlohmann::json::parse(uploads[0]);
    EXPECT_EQ(body["report_id"], r.reportID);
    EXPECT_EQ(body["uploader_distribution_channel"], "developer_id");
    EXPECT_TRUE(log.entries(telemetry::appSubsystem, 0).empty());
}
