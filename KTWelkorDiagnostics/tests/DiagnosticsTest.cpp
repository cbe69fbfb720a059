// The diagnostics module: records, the sealed state, consent, capture, the day window and upload,
// against the stand-in service over loopback HTTPS on a clock the test sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "DiagnosticsHarness.hpp"
#include "KTWelkorLite/SealedFile.hpp"

using namespace diagtest;
using nlohmann::json;
using Kind = WelkorDiagnosticCaptureResult::Kind;

namespace {

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sealed file of `world`'s configuration and its key.
struct Sealed {
    std::filesystem::path url;
    std::filesystem::path legacyURL;
    std::vector<std::uint8_t> key;
};
Sealed sealedOf(DiagWorld& world) {
    (void)world.make();
    const auto c = world.configuration();
    const auto scope = KTWelkorCrashes::welkorHexString(c.endpoint + "|" + c.bundleIdentifier);
    const auto paths = KTWelkorCrashes::statePaths(world.data.path(), scope, KTWelkorCrashes::welkorHexString(c.keychainService),
                                                   "diagnostics-v1.sealed");
    return {paths.url, paths.legacyURL, *world.store()->peek("snapshot-key-v1")};
}

// Sets TZ for the life of the object.
struct Zone {
    explicit Zone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~Zone() {
        if (previous) ::setenv("TZ", previous->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> previous;
};

// Seconds on the module's time base of a UTC date and time.
double utc(int y, int mo, int d, int h, int mi = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return static_cast<double>(::timegm(&tm)) - 978'307'200.0;
}

}  // namespace

TEST(DiagnosticsRecords, ConfigurationWindowAndState) {
    DiagWorld world;
    const struct {
        std::function<void(WelkorDiagnosticsConfiguration&)> change;
        bool ok;
    } cases[] = {
        {[](auto&) {}, true},
        {[](auto& c) { c.apiKey = std::string(31, 'k'); }, false},
        {[](auto& c) { c.apiKey = std::string(32, 'k'); }, true},
        {[](auto& c) { c.consentText = " "; }, true},
        {[](auto& c) { c.consentText = ""; }, false},
        {[](auto& c) { c.bundleIdentifier = "com.quell_mark"; }, false},
        {[](auto& c) { c.endpoint = "https://x.example/?q"; }, false},
        {[](auto& c) { c.endpoint = "HTTPS://x.example/"; }, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto c = world.configuration();
        cases[i].change(c);
        bool ok = true;
        try {
            c.validate();
        } catch (const WelkorDiagnosticsError& e) {
            EXPECT_EQ(e, WelkorDiagnosticsError::invalidConfiguration());
            ok = false;
        }
        EXPECT_EQ(ok, cases[i].ok) << i;
    }

    const WelkorDiagnosticDayWindow window{20261210, 20261215, 20261208};
    std::vector<std::uint64_t> in;
    for (std::uint64_t d = 20261201; d <= 20261220; ++d)
        if (window.contains(d)) in.push_back(d);
    EXPECT_EQ(in, (std::vector<std::uint64_t>{20261211, 20261212, 20261213, 20261214}));
    EXPECT_TRUE((WelkorDiagnosticDayWindow{20261201, 20261215, 20261208}).contains(20261208));

    const auto fresh = json::parse(encodeState(WelkorDiagnosticsLocalState{}));
    EXPECT_EQ(fresh.size(), 6u);
    auto withNull = fresh;
    withNull["pending"] = nullptr;
    withNull["unknown"] = 1;
    EXPECT_EQ(decodeState(withNull.dump()), WelkorDiagnosticsLocalState{});
    auto missing = fresh;
    missing.erase("consentRevision");
    EXPECT_THROW(decodeState(missing.dump()), json::exception);

    WelkorDiagnosticsLocalState s;
    s.sourceCheckpoint = 18'446'744'073'709'551'615u;
    WelkorDiagnosticSnapshot snap;
    snap.reportID = "id";
    snap.text = "text";
    snap.capturedAt = 12.5;
    snap.sourceCheckpoint = 20261214u;
    s.pending = snap;
    EXPECT_EQ(decodeState(encodeState(s)), s);
    EXPECT_FALSE(json::parse(encodeState(s))["pending"].contains("manual"));
    EXPECT_EQ(redactPaths("a /home/ann/x b /Users/bo/y\t/Volumes/c /private/var/tmp/z /home/"),
              "a [PATH REDACTED] b [PATH REDACTED]\t/Volumes/c [PATH REDACTED] /home/");
}

TEST(DiagnosticsStore, LimitsKeysMarkersAndLegacyFiles) {
    {
        DiagWorld world;
        const auto sealed = sealedOf(world);
        auto written = [&](std::size_t bytes) {
            KTWelkorCrashes::FileWelkorStateStorage::Options o;
            o.url = sealed.url;
            o.legacyURL = sealed.legacyURL;
            o.key = sealed.key;
            o.maxPlaintext = kMaxStateBytes;
            o.maxFileBytes = kMaxStateFileBytes;
            o.checkDecodes = [](const std::string&) {};
            o.replacementForDamagedLegacy = [] { return std::string("{}"); };
            o.unavailable = [] { return std::make_exception_ptr(WelkorDiagnosticsError::persistenceUnavailable()); };
            KTWelkorCrashes::FileWelkorStateStorage storage(std::move(o));
            return diagError([&] { storage.save(std::string(bytes, 'a')); });
        };
        EXPECT_FALSE(written(600'000));
        const auto kept = fileText(sealed.url);
        EXPECT_EQ(written(600'001), WelkorDiagnosticsError::persistenceUnavailable());
        EXPECT_EQ(fileText(sealed.url), kept);

        // Files of 700,000 and 700,001 bytes: the first is read (and is no state), the second refused.
        for (std::size_t size : {700'000u, 700'001u}) {
            KTWelkorLite::SealedFile(sealed.url, sealed.key, 1'000'000, 1'000'000).save(std::string(size - 28, ' '));
            bool decodingError = false;
            std::optional<WelkorDiagnosticsError> error;
            try {
                (void)world.make();
            } catch (const WelkorDiagnosticsError& e) {
                error = e;
            } catch (const json::exception&) {
                decodingError = true;
            }
            if (size == 700'000u) {
                EXPECT_TRUE(decodingError);
            } else {
                EXPECT_EQ(error, WelkorDiagnosticsError::persistenceUnavailable());
            }
        }
    }
    const struct {
        const char* account;
        std::string value;
    } refused[] = {{"snapshot-key-v1", std::string(31, 'k')}, {"installation-secret-v1", std::string(16, 's')},
                   {"rights-intent-v1", "Deletion"}, {"rights-intent-v1", "withdraw"}};
    for (const auto& c : refused) {
        DiagWorld world;
        (void)world.make();
        world.store()->put(c.account, orbenvaile::testing::FakeSecretStore::bytes(c.value));
        EXPECT_EQ(diagError([&] { (void)world.make(); }), WelkorDiagnosticsError::persistenceUnavailable()) << c.value;
        EXPECT_EQ(world.store()->peek(c.account), orbenvaile::testing::FakeSecretStore::bytes(c.value));
    }
    {
        // A "deletion" marker over accepted consent.
        DiagWorld world;
        auto d = world.consented();
        world.store()->put("rights-intent-v1", orbenvaile::testing::FakeSecretStore::bytes("deletion"));
        d.reset();
        const auto status = runBlocking(world.make()->status());
        EXPECT_FALSE(status.consentAccepted);
        EXPECT_TRUE(status.deletionPending);
    }
    {
        // Legacy file sealed with the current key: copied; with another key: a fresh state.
        DiagWorld world;
        const auto sealed = sealedOf(world);
        WelkorDiagnosticsLocalState s;
        s.consentRevision = 9;
        KTWelkorLite::SealedFile(sealed.legacyURL, sealed.key, kMaxStateBytes, kMaxStateFileBytes).save(encodeState(s));
        EXPECT_EQ(runBlocking(world.make()->stateForTesting()).consentRevision, 9);
        EXPECT_TRUE(std::filesystem::exists(sealed.url));
        EXPECT_TRUE(std::filesystem::exists(sealed.legacyURL));
    }
    {
        DiagWorld world;
        const auto sealed = sealedOf(world);
        WelkorDiagnosticsLocalState s;
        s.consentRevision = 9;
        KTWelkorLite::SealedFile(sealed.legacyURL, std::vector<std::uint8_t>(32, 1), kMaxStateBytes, kMaxStateFileBytes)
            .save(encodeState(s));
        EXPECT_EQ(runBlocking(world.make()->stateForTesting()), WelkorDiagnosticsLocalState{});
        EXPECT_TRUE(std::filesystem::exists(sealed.url));
    }
    {
        // A damaged current file stops creation and stays as it is.
        DiagWorld world;
        auto d = world.consented();
        d.reset();
        const auto sealed = sealedOf(world);
        auto bytes = fileText(sealed.url);
        bytes[30] = static_cast<char>(bytes[30] ^ 1);
        std::ofstream(sealed.url, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(diagError([&] { (void)world.make(); }), WelkorDiagnosticsError::persistenceUnavailable());
        EXPECT_EQ(fileText(sealed.url), bytes);
    }
}

TEST(DiagnosticsConsent, FirstAcceptanceEnrolsFetchesThePolicyAndConfirms) {
    DiagWorld world;
    auto d = world.make();
    EXPECT_EQ(diagError([&] { runBlocking(d->acceptConsent("other")); }), WelkorDiagnosticsError::consentVersionChanged());
    EXPECT_TRUE(world.service.requests().empty());
    runBlocking(d->acceptConsent(kConsent));
    EXPECT_EQ(world.count("POST", "/v1/dg/reg"), 1u);
    EXPECT_EQ(world.count("GET", "/v1/dg/cfg"), 1u);
    EXPECT_EQ(world.count("PATCH", "/v1/dg/opt"), 1u);
    for (const auto& r : world.service.requests()) {
        if (r.path == "/v1/dg/reg") {
            EXPECT_FALSE(r.header("x-diagnostic-installation"));
        }
        if (r.path != "/v1/dg/cfg") continue;
        for (const char* h : {"x-api-key", "Cache-Control", "x-diagnostic-installation", "x-diagnostic-secret",
                              "x-diagnostic-app-version", "x-diagnostic-build-number"})
            EXPECT_TRUE(r.header(h)) << h;
        EXPECT_FALSE(r.header("Content-Type"));
    }
    const auto status = runBlocking(d->status());
    EXPECT_TRUE(status.consentAccepted);
    EXPECT_TRUE(status.enrolled);

    runBlocking(d->deleteData());
    EXPECT_EQ(world.count("POST", "/v1/dg/off"), 1u);
    EXPECT_EQ(world.count("DELETE", "/v1/dg/x"), 1u);
    const auto after = runBlocking(d->status());
    EXPECT_FALSE(after.deletionPending);
    EXPECT_TRUE(after.enrolled);
    EXPECT_FALSE(world.store()->peek("rights-intent-v1"));
}

TEST(DiagnosticsCapture, EligibilityRedactionAndBackOff) {
    struct Row {
        const char* name;
        std::function<void(DiagWorld&, std::shared_ptr<WelkorDiagnostics>&)> setup;
        bool manual;
        std::optional<WelkorDiagnosticIdentity> identity;
        Kind expected;
        int providerCalls;
    };
    const WelkorDiagnosticIdentity v1{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", std::nullopt, std::nullopt};
    const auto acceptedYesterday = [](DiagWorld& w, std::shared_ptr<WelkorDiagnostics>& d) {
        Provider p;
        ASSERT_EQ(runBlocking(d->capture("unclean_exit", std::nullopt, false, std::nullopt, p.get())).kind, Kind::uploaded);
        w.advance(23 * 3600);
    };
    const Row rows[] = {
        {"23 h after an accepted snapshot, automatic", acceptedYesterday, false, std::nullopt, Kind::notEligible, 0},
        {"23 h after an accepted snapshot, manual", acceptedYesterday, true, std::nullopt, Kind::uploaded, 1},
        {"a version-1 user id", [](DiagWorld&, auto&) {}, false, v1, Kind::waitingForIdentity, 0},
        {"no consent", [](DiagWorld&, auto& d) { runBlocking(d->withdrawConsent()); }, true, std::nullopt, Kind::notEligible, 0},
    };
    for (const auto& row : rows) {
        DiagWorld world;
        world.requiresUser = row.identity.has_value();
        auto d = world.consented();
        row.setup(world, d);
        Provider provider;
        const auto result = runBlocking(d->capture("unclean_exit", 20261130u, row.manual, row.identity, provider.get()));
        EXPECT_EQ(result.kind, row.expected) << row.name;
        EXPECT_EQ(*provider.calls, row.providerCalls) << row.name;
    }

    // What goes out: sanitised by the injected sanitizer, then paths redacted.
    DiagWorld world;
    auto d = world.consented();
    Provider provider;
    const auto result = runBlocking(d->capture("unclean_exit", 20261130u, true, std::nullopt, provider.get()));
    ASSERT_EQ(result.kind, Kind::uploaded);
    const auto body = json::parse(world.service.acceptedDiagnosticReports().at(0));
    EXPECT_EQ(body["text"], "error: disk full at [PATH REDACTED]\ntoken=[redacted]\n");
    EXPECT_EQ(body["manual"], true);
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["digest"], KTWelkorCrashes::welkorHexString(body["text"].get<std::string>()));
    EXPECT_EQ(result.receipt->sourceCheckpoint, 20261130u);
    // A manual snapshot moves neither the pacing nor the checkpoint.
    EXPECT_FALSE(runBlocking(d->status()).lastAcceptedAt);

    // Back-off: 429 waits 900 s, 503 with 60 s waits 60 s; the cancel and data routes never set it.
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* retryAfter;
        std::optional<double> wait;
    } backOff[] = {
        {"GET", "/v1/dg/cfg", 429, "30", 900.0},
        {"GET", "/v1/dg/cfg", 503, "60", 60.0},
        {"GET", "/v1/dg/cfg", 503, nullptr, 300.0},
        {"POST", "/v1/dg/off", 429, "30", std::nullopt},
        {"DELETE", "/v1/dg/x", 503, "60", std::nullopt},
    };
    for (const auto& c : backOff) {
        DiagWorld w;
        auto diag = w.consented();
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.retryAfter) headers.emplace_back("Retry-After", c.retryAfter);
        w.service.script(c.method, c.path, 0, answer(c.status, "{}", headers));
        std::optional<WelkorDiagnosticsError> error;
        if (std::string(c.path) == "/v1/dg/cfg")
            error = diagError([&] { (void)runBlocking(diag->capture("x", std::nullopt, true, std::nullopt, Provider().get())); });
        else
            error = diagError([&] { runBlocking(diag->deleteData()); });
        EXPECT_EQ(error, WelkorDiagnosticsError::serverRejected(c.status)) << c.path;
        const auto at = runBlocking(diag->stateForTesting()).automaticRetryAt;
        if (c.wait) {
            EXPECT_EQ(at, w.nowValue() + *c.wait) << c.path << " " << c.status;
        } else {
            EXPECT_FALSE(at) << c.path;
        }
    }
}

TEST(DiagnosticsWindow, DaysAfterConsentLegacyCheckpointsAndDaylightSaving) {
    Zone zone("Europe/Berlin");
    DiagWorld world;
    world.setNow(utc(2026, 12, 1, 9));  // day D = 20261201
    auto d = world.consented();
    const struct {
        int daysLater;
        std::vector<std::uint64_t> days;
    } cases[] = {{0, {}}, {1, {}}, {2, {20261202}}, {3, {20261202, 20261203}}};
    for (const auto& c : cases) {
        world.setNow(utc(2026, 12, 1 + c.daysLater, 9));
        const auto window = runBlocking(d->completedDayWindow(std::nullopt));
        ASSERT_TRUE(window);
        EXPECT_EQ(window->afterDay, 20261201u);
        std::vector<std::uint64_t> in;
        for (std::uint64_t day = 20261125; day <= 20261210; ++day)
            if (window->contains(day)) in.push_back(day);
        EXPECT_EQ(in, c.days) << c.daysLater;
    }
    // After an acceptance, a legacy checkpoint is ignored.
    EXPECT_EQ(runBlocking(d->completedDayWindow(20261203u))->afterDay, 20261201u);

    // A state from before the flag existed takes a legacy checkpoint once, raised to the consent day.
    d.reset();
    const auto sealed = sealedOf(world);
    auto s = runBlocking(world.make()->stateForTesting());
    s.legacyCheckpointImported.reset();
    s.sourceCheckpoint.reset();
    KTWelkorLite::SealedFile(sealed.url, sealed.key, kMaxStateBytes, kMaxStateFileBytes).save(encodeState(s));
    d = world.make();
    EXPECT_EQ(runBlocking(d->completedDayWindow(20261130u))->afterDay, 20261201u);
    s.legacyCheckpointImported.reset();
    s.sourceCheckpoint.reset();
    KTWelkorLite::SealedFile(sealed.url, sealed.key, kMaxStateBytes, kMaxStateFileBytes).save(encodeState(s));
    d = world.make();
    EXPECT_EQ(runBlocking(d->completedDayWindow(20261202u))->afterDay, 20261202u);
    EXPECT_EQ(runBlocking(d->completedDayWindow(20261203u))->afterDay, 20261202u);
    EXPECT_EQ(runBlocking(d->stateForTesting()).legacyCheckpointImported, true);

    // Half past midnight just after the spring change: seven days before is the 23rd by the
    // calendar, while 604,800 s back is still the 22nd.
    const double justAfter = utc(2026, 3, 29, 22, 30);  // 2026-03-30 00:30 CEST
    EXPECT_EQ(localDayNumber(justAfter), 20260330u);
    EXPECT_EQ(localDayNumber(justAfter - 604'800), 20260322u);
    EXPECT_EQ(localDayNumberDaysBefore(justAfter, 7), 20260323u);
    world.setNow(justAfter);
    EXPECT_EQ(runBlocking(d->completedDayWindow(std::nullopt))->oldestDay, 20260323u);

    // Excluding today moves the checkpoint to today, never backwards.
    runBlocking(d->excludeCurrentDiagnosticDay());
    EXPECT_EQ(runBlocking(d->status()).sourceCheckpoint, 20261202u);
}

TEST(DiagnosticsUpload, AnswerOutcomes) {
    const std::string created = "2026-12-01T10:00:05Z";
    struct Row {
        const char* name;
        bool manual;
        std::function<std::string(const std::string&)> body;
        int status;
        Kind kind;
        std::optional<WelkorDiagnosticsError> error;
        bool pendingAfter;
    };
    const Row rows[] = {
        {"201 with a created_at without fraction", false,
         [&](const std::string& id) { return json{{"report_id", id}, {"created_at", created}}.dump(); }, 201, Kind::uploaded, std::nullopt, false},
        {"200 with the id in upper case", false,
         [&](const std::string& id) {
             std::string up = id;
             for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return json{{"report_id", up}, {"created_at", created}}.dump();
         }, 200, Kind::notEligible, WelkorDiagnosticsError::invalidResponse(), true},
        {"200 with an array", false, [](const std::string&) { return std::string("[]"); }, 200, Kind::notEligible,
         WelkorDiagnosticsError::serverRejected(200), true},
        {"202", false, [](const std::string&) { return std::string("{}"); }, 202, Kind::notEligible, WelkorDiagnosticsError::serverRejected(202), true},
        {"409 build_not_allowed", false, [](const std::string&) { return std::string(R"({"error":"build_not_allowed"})"); }, 409,
         Kind::notEligible, std::nullopt, false},
        {"409 other", false, [](const std::string&) { return std::string(R"({"error":"busy"})"); }, 409, Kind::queued, std::nullopt, true},
        {"409 empty", false, [](const std::string&) { return std::string(); }, 409, Kind::queued, std::nullopt, true},
        {"400 manual", true, [](const std::string&) { return std::string("{}"); }, 400, Kind::notEligible, std::nullopt, false},
        {"400 automatic", false, [](const std::string&) { return std::string("{}"); }, 400, Kind::notEligible,
         WelkorDiagnosticsError::serverRejected(400), true},
        {"503", false, [](const std::string&) { return std::string("{}"); }, 503, Kind::queued, std::nullopt, true},
        {"429", true, [](const std::string&) { return std::string("{}"); }, 429, Kind::queued, std::nullopt, true},
    };
    for (const auto& row : rows) {
        DiagWorld world;
        auto d = world.consented();
        // The first capture is refused by a scripted answer that we then replace: capture with a
        // fixed report id is not possible, so read it from the pending snapshot via a held answer.
        world.service.script("POST", "/v1/dg/up", 1, answer(503));
        ASSERT_EQ(runBlocking(d->capture("unclean_exit", 20261201u, row.manual, std::nullopt, Provider().get())).kind, Kind::queued);
        auto state = runBlocking(d->stateForTesting());
        ASSERT_TRUE(state.pending);
        const auto id = state.pending->reportID;
        world.advance(400);  // past the back-off of the 503
        world.service.script("POST", "/v1/dg/up", 2, answer(row.status, row.body(id)));
        std::optional<WelkorDiagnosticCaptureResult> result;
        const auto error = diagError([&] { result = runBlocking(d->flushPending()); });
        EXPECT_EQ(error, row.error) << row.name;
        if (!row.error) {
            EXPECT_EQ(result->kind, row.kind) << row.name;
        }
        state = runBlocking(d->stateForTesting());
        EXPECT_EQ(state.pending.has_value(), row.pendingAfter) << row.name;
        if (row.kind == Kind::uploaded) {
            EXPECT_EQ(result->receipt->reportID, id);
            EXPECT_EQ(state.lastAcceptedAt, KTWelkorCrashes::welkorTimestamp(std::string_view(created)));
            EXPECT_EQ(state.sourceCheckpoint, 20261201u);
        }
    }

    // Policy answers decide before any request: no build_allowed uploads; false drops; enabled
    // false keeps it pending; a snapshot eight days old is dropped without a request.
    DiagWorld world;
    auto d = world.consented();
    world.service.script("POST", "/v1/dg/up", 1, answer(503));
    (void)runBlocking(d->capture("unclean_exit", std::nullopt, true, std::nullopt, Provider().get()));
    world.advance(8 * 86'400);
    const auto uploads = world.count("POST", "/v1/dg/up");
    EXPECT_EQ(runBlocking(d->flushPending()).kind, Kind::notEligible);
    EXPECT_EQ(world.count("POST", "/v1/dg/up"), uploads);
    EXPECT_FALSE(runBlocking(d->status()).hasPendingSnapshot);
}

TEST(DiagnosticsRaces, AnUploadAnswerHeldWhileTheUserWithdrawsIsNotStored) {
    DiagWorld world;
    auto d = world.consented();
    standin::TelemetryScript held;
    held.delay = std::chrono::milliseconds(600);
    world.service.script("POST", "/v1/dg/up", 1, held);
    auto capturing = std::async(std::launch::async, [&] {
        return runBlocking(d->capture("unclean_exit", 20261201u, false, std::nullopt, Provider().get()));
    });
    for (int i = 0; i < 200 && world.count("POST", "/v1/dg/up") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runBlocking(d->withdrawConsent());
    EXPECT_EQ(capturing.get().kind, Kind::notEligible);
    const auto state = runBlocking(d->stateForTesting());
    EXPECT_FALSE(state.lastAcceptedAt);
    EXPECT_FALSE(state.sourceCheckpoint);
    EXPECT_FALSE(state.pending);
    EXPECT_FALSE(state.consentAccepted);
    EXPECT_FALSE(state.withdrawalPending);
}

TEST(DiagnosticsConsent, ALostInstallationIsEnrolledAgainOnceAndARefusedEnrolmentWaitsADay) {
    {
        DiagWorld world;
        auto d = world.consented();
        world.service.script("GET", "/v1/dg/cfg", 2, answer(404));
        runBlocking(d->acceptConsent(kConsent));
        EXPECT_EQ(world.count("POST", "/v1/dg/reg"), 2u);
        EXPECT_EQ(world.count("GET", "/v1/dg/cfg"), 3u);
        world.service.script("GET", "/v1/dg/cfg", 4, answer(404));
        world.service.script("GET", "/v1/dg/cfg", 5, answer(404));
        EXPECT_EQ(diagError([&] { runBlocking(d->acceptConsent(kConsent)); }), WelkorDiagnosticsError::serverRejected(404));
        EXPECT_EQ(world.count("POST", "/v1/dg/reg"), 3u);
    }
    {
        DiagWorld world;
        world.service.script("POST", "/v1/dg/reg", 1, answer(403));
        auto d = world.make();
        EXPECT_EQ(diagError([&] { runBlocking(d->acceptConsent(kConsent)); }), WelkorDiagnosticsError::serverRejected(403));
        const auto state = runBlocking(d->stateForTesting());
        EXPECT_EQ(state.enrollmentDenialKey, kConsent + "|2.0|200");
        EXPECT_TRUE(state.consentAccepted);
        // Within a day the flush asks nothing; afterwards it enrols through the consent.
        EXPECT_EQ(runBlocking(d->flushPending()).kind, Kind::notEligible);
        EXPECT_EQ(world.count("POST", "/v1/dg/reg"), 1u);
        world.advance(86'400);
        EXPECT_EQ(runBlocking(d->flushPending()).kind, Kind::notEligible);
        EXPECT_EQ(world.count("POST", "/v1/dg/reg"), 2u);
        EXPECT_TRUE(runBlocking(d->status()).enrolled);
        EXPECT_FALSE(runBlocking(d->stateForTesting()).enrollmentDeniedAt);
    }
    {
        // Withdrawal of an installation that never reached the service sends nothing.
        DiagWorld world;
        auto d = world.make();
        runBlocking(d->withdrawConsent());
        EXPECT_TRUE(world.service.requests().empty());
        EXPECT_FALSE(runBlocking(d->status()).withdrawalPending);
        EXPECT_FALSE(world.store()->peek("rights-intent-v1"));
    }
}

// The application's environment sanitizes captured logs with the feedback's rules.
TEST(DiagnosticsEnvironment, TheStandardOneSanitizesWithTheFeedbackRules) {
    const auto environment = WelkorDiagnosticsEnvironment::standard();
    ASSERT_TRUE(environment.sanitize);
    EXPECT_EQ(environment.sanitize("auth: bearer abc.def next"), "auth: Bearer [REDACTED] next");
}
