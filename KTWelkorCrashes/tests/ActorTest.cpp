// The actor against the stand-in service over loopback HTTPS, on a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "CrashHarness.hpp"

using namespace crashtest;
using nlohmann::json;

namespace {

template <class F>
std::optional<WelkorCrashError> crashError(F&& f) {
    try {
        f();
    } catch (const WelkorCrashError& e) {
        return e;
    }
    return std::nullopt;
}

std::shared_ptr<WelkorCrashes> activated(CrashWorld& world) {
    auto crashes = world.make();
    runBlocking(crashes->configure());
    EXPECT_TRUE(runBlocking(crashes->status()).active);
    return crashes;
}

standin::TelemetryScript answer(int status, std::string body = "{}", std::vector<std::pair<std::string, std::string>> headers = {}) {
    standin::TelemetryScript s;
    s.status = status;
    s.body = std::move(body);
    s.headers = std::move(headers);
    return s;
}

}  // namespace

TEST(CrashActivation, AFreshInstallationEnrolsFetchesThePolicyAndCollects) {
    CrashWorld world;
    auto crashes = world.make();
    runBlocking(crashes->configure());

    const auto enrolments = world.requestsTo("POST", "/v1/mk/reg");
    ASSERT_EQ(enrolments.size(), 1u);
    // Keys sorted: the notice version before the secret.
    EXPECT_EQ(enrolments[0].body, "{\"notice_version\":\"" + kNotice + "\",\"secret\":\"" + crashes->credential() + "\"}");
    EXPECT_EQ(crashes->credential().size(), 43u);
    EXPECT_FALSE(enrolments[0].header("x-diagnostic-installation"));
    EXPECT_FALSE(enrolments[0].header("x-diagnostic-secret"));
    EXPECT_EQ(enrolments[0].header("Content-Type"), "application/json");

    const auto policies = world.requestsTo("GET", "/v1/mk/cfg");
    ASSERT_EQ(policies.size(), 1u);
    const auto status = runBlocking(crashes->status());
    EXPECT_EQ(policies[0].header("x-diagnostic-installation"), status.installationID);
    EXPECT_EQ(policies[0].header("x-diagnostic-secret"), crashes->credential());
    EXPECT_EQ(policies[0].header("x-diagnostic-app-version"), "2.0");
    EXPECT_EQ(policies[0].header("x-diagnostic-build-number"), "200");
    EXPECT_EQ(policies[0].header("x-api-key"), kApiKey);
    EXPECT_EQ(policies[0].header("Cache-Control"), "no-store");
    EXPECT_FALSE(policies[0].header("Content-Type"));

    EXPECT_TRUE(status.active);
    EXPECT_TRUE(status.enrolled);
    EXPECT_TRUE(world.logged("HTTP request: GET /v1/mk/cfg"));
    EXPECT_TRUE(world.logged("HTTP response: GET /v1/mk/cfg status=200"));
    EXPECT_TRUE(world.logged("Collection active"));

    // Within a day, for the same notice, version and build, nothing is asked again.
    world.advance(3600);
    runBlocking(crashes->configure());
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 1u);
    EXPECT_TRUE(world.logged("Policy check deferred; active=true"));
}

TEST(CrashActivation, FullRoutesWhenAbbreviationIsOff) {
    CrashWorld world;
    auto crashes = world.make(false);
    runBlocking(crashes->configure());
    EXPECT_EQ(world.requestsTo("POST", "/v1/diagnostics/metrickit/installations").size(), 1u);
    EXPECT_EQ(world.requestsTo("GET", "/v1/diagnostics/metrickit/policy").size(), 1u);
    EXPECT_TRUE(world.logged("HTTP request: GET /v1/diagnostics/metrickit/policy"));
}

TEST(CrashActivation, AStoredPreferenceThatIsOffLeavesCollectionInactive) {
    CrashWorld world;
    world.service.setCrashPreference(false);
    auto crashes = world.make();
    runBlocking(crashes->configure());
    EXPECT_FALSE(runBlocking(crashes->status()).active);
    EXPECT_TRUE(world.logged(
        "Collection inactive: enabled=true build_allowed=true preference_enabled=false notice_required=false"));
    // A fresh installation has no enabling pending, so the preference is not switched on.
    EXPECT_TRUE(world.requestsTo("PATCH", "/v1/mk/opt").empty());

    // Enabling asks the service to switch it on with the revision it holds, then collects.
    runBlocking(crashes->setEnabled(true));
    const auto patches = world.requestsTo("PATCH", "/v1/mk/opt");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(json::parse(patches[0].body)["expected_revision"], 1);
    EXPECT_TRUE(runBlocking(crashes->status()).active);
}

TEST(CrashActivation, A429PolicyAnswerWaitsFifteenMinutes) {
    CrashWorld world;
    world.service.script("GET", "/v1/mk/cfg", 1, answer(429, "{}", {{"Retry-After", "120"}}));
    auto crashes = world.make();
    EXPECT_EQ(crashError([&] { runBlocking(crashes->configure()); }), WelkorCrashError::serverRejected(429));
    const auto state = runBlocking(crashes->stateForTesting());
    ASSERT_TRUE(state.policyRetryAt);
    EXPECT_DOUBLE_EQ(*state.policyRetryAt, world.nowValue() + 900);
    EXPECT_TRUE(world.logged("Policy check retry scheduled; status=429"));

    world.advance(899);
    runBlocking(crashes->configure());
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 1u);
    world.advance(2);
    runBlocking(crashes->configure());
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 2u);
    EXPECT_TRUE(runBlocking(crashes->status()).active);
}

TEST(CrashActivation, A503WithAStoredActivationKeepsCollectingOffline) {
    CrashWorld world;
    auto crashes = activated(world);
    world.advance(86'400);
    world.service.script("GET", "/v1/mk/cfg", 2, answer(503, "{}", {{"Retry-After", "20"}}));

    // A new process with the same stored state.
    crashes.reset();
    crashes = world.make();
    runBlocking(crashes->configure());
    EXPECT_TRUE(world.logged("Using previously activated crash collection while offline"));
    EXPECT_TRUE(runBlocking(crashes->status()).active);
    const auto state = runBlocking(crashes->stateForTesting());
    ASSERT_TRUE(state.policyRetryAt);
    EXPECT_DOUBLE_EQ(*state.policyRetryAt, world.nowValue() + 20);
}

TEST(CrashActivation, A403RecordsADenialThatHoldsForADay) {
    CrashWorld world;
    world.service.script("GET", "/v1/mk/cfg", 1, answer(403));
    auto crashes = world.make();
    EXPECT_EQ(crashError([&] { runBlocking(crashes->configure()); }), WelkorCrashError::serverRejected(403));
    EXPECT_EQ(runBlocking(crashes->stateForTesting()).lastPolicyDenied, true);
    runBlocking(crashes->configure());
    EXPECT_TRUE(world.logged("Policy check deferred; active=false"));
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 1u);
}

TEST(CrashQueue, TheSeventeenthReportEvictsTheOldestHang) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i) {
        auto r = report(i == 3 || i == 7 ? "hang" : "crash", t + i, t + 100, 100, i);
        ids.push_back(r.reportID);
        runBlocking(crashes->ingest(r));
    }
    const auto state = runBlocking(crashes->stateForTesting());
    ASSERT_EQ(state.reports.size(), 16u);
    EXPECT_TRUE(std::none_of(state.reports.begin(), state.reports.end(),
                             [&](const WelkorCrashReport& r) { return r.reportID == ids[3]; }));
    EXPECT_EQ(state.reports[3].reportID, ids[4]);
    EXPECT_EQ(state.droppedReports, 1);
    EXPECT_EQ(state.lastDropReason, "queue.capacity");
    EXPECT_EQ(state.reports[0].uploaderDistributionChannel, KTWelkorLite::WelkorDistributionChannel::unknown);
    EXPECT_TRUE(world.logged("Diagnostic queued; pending=16"));
}

TEST(CrashQueue, NineReportsOfHalfAMegabyteLeaveEight) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    for (int i = 0; i < 9; ++i) runBlocking(crashes->ingest(report("crash", t + i, t + 100, 500'000, i)));
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_EQ(state.reports.size(), 8u);
    EXPECT_EQ(state.lastDropReason, "queue.capacity");
}

TEST(CrashQueue, IntakeRules) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    // Before the local activation; beyond the size limit; twice the same diagnostic.
    runBlocking(crashes->ingest(report("crash", kActivatedAt + 10, t + 10)));
    EXPECT_TRUE(world.logged("Diagnostic ignored: outside activation window"));
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10, 524'289)));
    EXPECT_TRUE(world.logged("Diagnostic ignored: expired or oversized"));
    auto r = report("crash", t + 2, t + 10);
    runBlocking(crashes->ingest(r));
    r.reportID = KTWelkorLite::randomUUIDv4();
    r.receivedAt += 5;
    runBlocking(crashes->ingest(r));
    EXPECT_TRUE(world.logged("Diagnostic ignored: duplicate"));
    EXPECT_EQ(runBlocking(crashes->status()).pendingReports, 1);
}

TEST(CrashUpload, UploadsTheQueueOneReportAtATime) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    auto first = report("crash", t + 1, t + 10, 100, 1);
    first.appVersion.reset();
    runBlocking(crashes->ingest(first));
    runBlocking(crashes->ingest(report("hang", t + 2, t + 10, 100, 2)));
    runBlocking(crashes->flushPending());

    const auto uploads = world.service.acceptedCrashReports();
    ASSERT_EQ(uploads.size(), 2u);
    const auto body = json::parse(uploads[0]);
    EXPECT_EQ(body["report_id"], first.reportID);
    EXPECT_TRUE(body["app_version"].is_null());
    EXPECT_FALSE(body.contains("welkor_user_id"));
    EXPECT_EQ(body["uploader_distribution_channel"], "unknown");
    EXPECT_EQ(body["schema_version"], 1);
    EXPECT_EQ(body["preference_revision"], 1);
    EXPECT_EQ(body["captured_start_at"], welkorTimestampText(t + 1));
    // One policy check per report, before it.
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 3u);
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_TRUE(state.reports.empty());
    EXPECT_EQ(state.acknowledged.size(), 2u);
    EXPECT_TRUE(world.logged("Report uploaded; pending=0"));

    // Delivered again, an uploaded report is a duplicate.
    runBlocking(crashes->ingest(first));
    EXPECT_TRUE(world.logged("Diagnostic ignored: duplicate"));
}

TEST(CrashUpload, ThreeAnswersOf503WaitTwoFourAndEightSeconds) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    for (int n = 1; n <= 3; ++n) world.service.script("POST", "/v1/mk/up", n, answer(503));
    for (double wait : {2.0, 4.0, 8.0}) {
        runBlocking(crashes->flushPending());
        const auto state = runBlocking(crashes->stateForTesting());
        ASSERT_TRUE(state.retryAt);
        EXPECT_DOUBLE_EQ(*state.retryAt - world.nowValue(), wait);
        // Before the retry time nothing is sent.
        const auto sent = world.requestsTo("POST", "/v1/mk/up").size();
        runBlocking(crashes->flushPending());
        EXPECT_EQ(world.requestsTo("POST", "/v1/mk/up").size(), sent);
        world.advance(wait);
    }
    EXPECT_TRUE(world.logged("Report retry scheduled; attempt=3"));
    EXPECT_TRUE(world.logged("Flush skipped: collection inactive or retry delay pending"));
    runBlocking(crashes->flushPending());
    EXPECT_EQ(world.service.acceptedCrashReports().size(), 1u);
    EXPECT_EQ(runBlocking(crashes->stateForTesting()).retryCount, 0);
}

TEST(CrashUpload, A429WaitsAtLeastFifteenMinutes) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    world.service.script("POST", "/v1/mk/up", 1, answer(429, "{}", {{"Retry-After", "30"}}));
    runBlocking(crashes->flushPending());
    EXPECT_DOUBLE_EQ(*runBlocking(crashes->stateForTesting()).retryAt - world.nowValue(), 900);
}

TEST(CrashUpload, A409ReportConflictDropsTheReportAndGoesOn) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10, 100, 1)));
    runBlocking(crashes->ingest(report("crash", t + 2, t + 10, 100, 2)));
    world.service.script("POST", "/v1/mk/up", 1, answer(409, R"({"error":"report_conflict"})"));
    runBlocking(crashes->flushPending());
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_TRUE(state.reports.empty());
    EXPECT_EQ(state.droppedReports, 1);
    EXPECT_EQ(state.lastDropReason, "upload.report_conflict");
    EXPECT_TRUE(world.logged("Report discarded; reason=upload.report_conflict pending=1"));
    EXPECT_EQ(world.service.acceptedCrashReports().size(), 1u);
}

TEST(CrashUpload, AnAcceptanceForAnotherDigestFailsAndKeepsTheReport) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    const auto r = report("crash", t + 1, t + 10);
    runBlocking(crashes->ingest(r));
    const json accepted = {{"report_id", r.reportID},
                           {"digest", std::string(64, '0')},
                           {"bytes", 100},
                           {"created_at", "2026-12-01T01:00:00Z"},
                           {"expires_at", "2026-12-31T01:00:00.000Z"}};
    world.service.script("POST", "/v1/mk/up", 1, answer(200, accepted.dump()));
    EXPECT_EQ(crashError([&] { runBlocking(crashes->flushPending()); }), WelkorCrashError::invalidResponse());
    const auto state = runBlocking(crashes->stateForTesting());
    ASSERT_EQ(state.reports.size(), 1u);
    EXPECT_EQ(state.reports[0].reportID, r.reportID);
    EXPECT_FALSE(state.retryAt);
}

TEST(CrashUpload, OtherRefusalsOfTheInstallationStopCollection) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    world.service.script("POST", "/v1/mk/up", 1, answer(403));
    EXPECT_EQ(crashError([&] { runBlocking(crashes->flushPending()); }), WelkorCrashError::serverRejected(403));
    EXPECT_FALSE(runBlocking(crashes->status()).active);
    EXPECT_EQ(runBlocking(crashes->status()).pendingReports, 1);
}

TEST(CrashRights, DeletionCancelsThenErasesAndKeepsTheInstallation) {
    CrashWorld world;
    auto crashes = activated(world);
    const auto id = runBlocking(crashes->status()).installationID;
    runBlocking(crashes->deleteData());
    const auto cancels = world.requestsTo("POST", "/v1/mk/off");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_FALSE(cancels[0].header("x-diagnostic-installation"));
    const auto erasures = world.requestsTo("DELETE", "/v1/mk/x");
    ASSERT_EQ(erasures.size(), 1u);
    EXPECT_EQ(erasures[0].header("x-diagnostic-installation"), id);
    const auto status = runBlocking(crashes->status());
    EXPECT_FALSE(status.deletionPending);
    EXPECT_FALSE(status.withdrawalPending);
    EXPECT_FALSE(status.crashEnabled);
    EXPECT_EQ(status.installationID, id);
    EXPECT_FALSE(world.secrets.only()->peek("crash-rights-intent-v1"));
}

TEST(CrashRights, AFailedWithdrawalStaysPendingUntilTheNextFlush) {
    CrashWorld world;
    auto crashes = activated(world);
    world.service.script("POST", "/v1/mk/off", 1, answer(500));
    EXPECT_EQ(crashError([&] { runBlocking(crashes->setEnabled(false)); }), WelkorCrashError::serverRejected(500));
    EXPECT_TRUE(runBlocking(crashes->status()).withdrawalPending);
    EXPECT_EQ(world.secrets.only()->peek("crash-rights-intent-v1"), orbenvaile::testing::FakeSecretStore::bytes("withdrawal"));
    runBlocking(crashes->flushPending());
    EXPECT_FALSE(runBlocking(crashes->status()).withdrawalPending);
    EXPECT_FALSE(world.secrets.only()->peek("crash-rights-intent-v1"));
}

TEST(CrashRights, ANeverEnrolledInstallationDeletesWithoutARequest) {
    CrashWorld world;
    auto crashes = world.make();
    runBlocking(crashes->deleteData());
    EXPECT_TRUE(world.service.requests().empty());
    const auto status = runBlocking(crashes->status());
    EXPECT_FALSE(status.deletionPending);
    EXPECT_FALSE(world.secrets.only()->peek("crash-rights-intent-v1"));
}

TEST(CrashRaces, APolicyAnswerHeldWhileTheUserWithdrawsIsNotStored) {
    CrashWorld world;
    standin::TelemetryScript held;
    held.delay = std::chrono::milliseconds(600);
    world.service.script("GET", "/v1/mk/cfg", 1, held);
    auto crashes = world.make();
    auto configuring = std::async(std::launch::async, [&] { runBlocking(crashes->configure()); });
    for (int i = 0; i < 200 && world.requestsTo("GET", "/v1/mk/cfg").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runBlocking(crashes->setEnabled(false));
    configuring.get();

    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_FALSE(state.activatedAt);
    EXPECT_FALSE(state.noticeVersion);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(runBlocking(crashes->status()).active);
    EXPECT_FALSE(world.logged("Collection active"));
}

TEST(CrashRaces, AnEnrolmentAnswerHeldWhileTheUserDeletesIsNotStored) {
    CrashWorld world;
    standin::TelemetryScript held;
    held.delay = std::chrono::milliseconds(600);
    world.service.script("POST", "/v1/mk/reg", 1, held);
    world.service.script("POST", "/v1/mk/off", 1, answer(503));
    auto crashes = world.make();
    auto configuring = std::async(std::launch::async, [&] { runBlocking(crashes->configure()); });
    for (int i = 0; i < 200 && world.requestsTo("POST", "/v1/mk/reg").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(crashError([&] { runBlocking(crashes->deleteData()); }), WelkorCrashError::serverRejected(503));
    configuring.get();
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_FALSE(state.installationID);
    EXPECT_TRUE(state.deletionPending);
    EXPECT_TRUE(world.requestsTo("GET", "/v1/mk/cfg").empty());
}

TEST(CrashUpload, APolicyCheckAnswered503WaitsTheRetryDelayOfThePolicy) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    world.service.script("GET", "/v1/mk/cfg", 2, answer(503));
    EXPECT_EQ(crashError([&] { runBlocking(crashes->flushPending()); }), WelkorCrashError::serverRejected(503));
    const auto state = runBlocking(crashes->stateForTesting());
    EXPECT_DOUBLE_EQ(*state.policyRetryAt - t, 300);
    EXPECT_DOUBLE_EQ(*state.retryAt - t, 300);
    EXPECT_EQ(state.reports.size(), 1u);
}

TEST(CrashIdentity, ReportsFromBeforeTheUserIdWasSeenAreNotLinked) {
    CrashWorld world;
    world.userID = "7C3A4F1E-0000-4000-8000-000000000001";
    auto configuration = world.configuration();
    configuration.requiresWelkorUserID = true;
    auto crashes = WelkorCrashes::make(configuration, world.environment());
    runBlocking(crashes->configure());
    ASSERT_TRUE(runBlocking(crashes->status()).active);
    // Another user from a minute on: what was captured before that is covered by no user id.
    world.userID = "7C3A4F1E-0000-4000-8000-000000000002";
    world.advance(60);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t - 30, t + 10)));
    auto state = runBlocking(crashes->stateForTesting());
    EXPECT_EQ(state.lastDropReason, "identity.unlinked");
    EXPECT_EQ(state.droppedReports, 1);
    EXPECT_TRUE(world.logged("Diagnostic ignored: Welkor user identity does not cover the interval"));
    // After it: tied to the id in its canonical form, and uploaded with it.
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    state = runBlocking(crashes->stateForTesting());
    ASSERT_EQ(state.reports.size(), 1u);
    EXPECT_EQ(state.reports[0].welkorUserID, "7c3a4f1e-0000-4000-8000-000000000002");
    runBlocking(crashes->flushPending());
    ASSERT_EQ(world.service.acceptedCrashReports().size(), 1u);
    EXPECT_EQ(json::parse(world.service.acceptedCrashReports()[0])["welkor_user_id"], "7c3a4f1e-0000-4000-8000-000000000002");

    // A version-1 id counts as none: collection waits.
    world.userID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    runBlocking(crashes->flushPending());
    EXPECT_TRUE(world.logged("Flush waiting: Welkor user identity is unavailable"));
    EXPECT_FALSE(runBlocking(crashes->status()).active);
}

TEST(CrashActivation, ANewNoticeEmptiesTheQueueAndALostInstallationIsEnrolledAgainWhenEnabling) {
    CrashWorld world;
    auto crashes = activated(world);
    const double t = world.nowValue();
    runBlocking(crashes->ingest(report("crash", t + 1, t + 10)));
    crashes.reset();

    // The build now shows another notice; the service still holds the old one.
    auto configuration = world.configuration();
    configuration.noticeVersion = "velmora-tarvessa-crashes-v2";
    crashes = WelkorCrashes::make(configuration, world.environment());
    runBlocking(crashes->configure());
    auto state = runBlocking(crashes->stateForTesting());
    EXPECT_TRUE(state.reports.empty());
    EXPECT_FALSE(state.activatedAt);
    EXPECT_EQ(state.noticeVersion, kNotice);
    EXPECT_FALSE(runBlocking(crashes->status()).active);

    // Enabling: the service has lost the installation (404), so it is enrolled once more.
    world.service.script("GET", "/v1/mk/cfg", 3, answer(404));
    runBlocking(crashes->setEnabled(true));
    EXPECT_EQ(world.requestsTo("POST", "/v1/mk/reg").size(), 2u);
    EXPECT_EQ(world.requestsTo("GET", "/v1/mk/cfg").size(), 4u);
    EXPECT_TRUE(runBlocking(crashes->status()).active);
    EXPECT_EQ(runBlocking(crashes->stateForTesting()).noticeVersion, "velmora-tarvessa-crashes-v2");
}
