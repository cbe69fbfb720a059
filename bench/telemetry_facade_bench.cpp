// The telemetry facade's own costs: sanitising a 2 MiB diagnostic log (against the four rules
// applied to the whole text one after the other), and one tracked event through the facade into a
// queue that rewrites its file on every event (against the same payload handed to the queue).
#include <benchmark/benchmark.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>

#include "KTWelkorLite/Facade.hpp"
#include "KTWelkorLite/Feedback.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "ParkedExecutor.hpp"
#include "dispatch/ManualClock.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

using namespace KTWelkorLite;

namespace {

// A log of ordinary lines with, now and then, what the sanitizer takes out.
std::string diagnosticLog(std::size_t bytes) {
    std::mt19937 random(25);
    const char* lines[] = {
        "2026-12-16T09:16:34.120Z host engine: viewer admitted on a direct route; datagram=1200\n",
        "2026-12-16T09:16:34.250Z capture: display 67 at 2560x1440, 60 fps, encoder hevc\n",
        "2026-12-16T09:16:35.001Z http: POST https://api.example.com/v1/items?id=42&token=abc fails, 503\n",
        "2026-12-16T09:16:35.010Z auth: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig\n",
        "2026-12-16T09:16:35.100Z people: invitation sent to jane.doe@example.org for team Blue\n",
        "2026-12-16T09:16:35.200Z settings: api_key=ab12cd34 refreshed\n",
        "2026-12-16T09:16:35.300Z audio: jitter buffer 60 ms, playout steady\n",
    };
    std::string out;
    while (out.size() < bytes) out += lines[random() % 7];
    out.resize(bytes);
    return out;
}

void BM_Sanitize2MiB(benchmark::State& state) {
    const auto log = diagnosticLog(2 * 1024 * 1024);
    std::size_t kept = 0;
    for (auto _ : state) {
        auto out = WelkorDiagnosticSanitizer::sanitize(log);
        kept = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
    state.counters["output_bytes"] = static_cast<double>(kept);
}
BENCHMARK(BM_Sanitize2MiB)->Unit(benchmark::kMillisecond);

// The alternative: each rule's regular expression over the whole text (no character filter, no cap).
void BM_FourRulesOverTheWholeText(benchmark::State& state) {
    const auto log = diagnosticLog(2 * 1024 * 1024);
    const char* patterns[][2] = {
        {"(?i)\\bBearer\\s+[A-Za-z0-9._~+/=-]+", "Bearer [REDACTED]"},
        {"(?i)\\b(api[_-]?key|token|authorization)\\s*[:=]\\s*\\S+", "$1=[REDACTED]"},
        {"(?i)https?://\\S+", "[URL REDACTED]"},
        {"(?i)\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}\\b", "[EMAIL REDACTED]"},
    };
    std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, icu::UnicodeString>> rules;
    for (const auto& [pattern, replacement] : patterns) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse{};
        rules.emplace_back(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse, status),
                           icu::UnicodeString::fromUTF8(replacement));
    }
    for (auto _ : state) {
        auto text = icu::UnicodeString::fromUTF8(log);
        for (const auto& [pattern, replacement] : rules) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
            text = matcher->replaceAll(replacement, status);
        }
        std::string out;
        text.toUTF8String(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_FourRulesOverTheWholeText)->Unit(benchmark::kMillisecond);

// Accepts every batch at once.
class Accepting final : public WelkorTransport {
public:
    WelkorHTTPResponse send(const WelkorHTTPRequest& request) override {
        const auto count = nlohmann::json::parse(request.body).at("events").size();
        return {200, "{\"accepted\":" + std::to_string(count) + "}", std::nullopt};
    }
};

struct Facade {
    explicit Facade(bool parked) {
        WelkorFacadeDependencies d;
        d.main = main;
        d.clock = &clock;
        d.makeExecutor = [this](const dispatch::QueueName& name) {
            return std::shared_ptr<dispatch::Executor>(clock.makeExecutor(name));
        };
        d.uploads = parked ? std::shared_ptr<dispatch::Executor>(std::make_shared<welkorbench::ParkedExecutor>())
                           : std::shared_ptr<dispatch::Executor>(clock.makeExecutor({"welkorlite.uploads", "welkor-uploads"}));
        d.transport = std::make_shared<Accepting>();
        d.scheduler = std::make_shared<ExecutorRetryScheduler>(
            std::shared_ptr<dispatch::Executor>(clock.makeExecutor({"welkorlite.retry", "welkor-retry"})));
        d.keyValueStore = std::make_shared<MemoryWelkorKeyValueStore>();
        d.metadataProvider = [] {
            return WelkorAppMetadata::make("com.quellmark.orbenvaile", "1.4.0", "140", "1.5.21", "6.1.0");
        };
        d.queueStorageFactory = [this](const std::string& space) -> std::shared_ptr<WelkorQueueStorage> {
            return std::make_shared<FileWelkorQueueStorage>(temp.path(), space);
        };
        d.identityStorageFactory = [this](const std::string& space) -> std::shared_ptr<WelkorIdentityStorage> {
            return std::make_shared<FileWelkorIdentityStorage>(temp.path(), space);
        };
        auto secrets = std::make_shared<orbenvaile::testing::FakeSecretStore>();
        d.identityVault = std::make_shared<SecretStoreWelkorIdentityVault>([secrets](const std::string&) { return secrets; },
                                                                          std::make_shared<NoCloudStore>());
        d.queueJitter = [] { return 0.0; };
        facade = ::KTWelkorLite::KTWelkorLite::make(std::move(d));
        WelkorConfiguration c;
        c.endpoint = "https://telemetry.example";
        c.apiKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL";
        c.keychainService = "com.quellmark.orbenvaile.welkor";
        main->runSync([&] { facade->configure(c); });
        clock.runPending();
    }
    ~Facade() { clock.runPending(); }

    OrbenvaileEngine::platform::TempFolder temp{"welkor-facade-bench"};
    dispatch::ManualClock clock;
    std::shared_ptr<dispatch::Executor> main{clock.makeExecutor({"main", "main"})};
    std::shared_ptr<::KTWelkorLite::KTWelkorLite> facade;
};

void trackLoop(benchmark::State& state, bool parked) {
    Facade f(parked);
    const auto name = WelkorEventName::featureUsed();
    const WelkorProperties properties{{"feature", std::string("screen_share")}, {"count", 3.0}};
    for (auto _ : state) {
        f.facade->track(name, properties);
        f.clock.runPending();  // uploads and acknowledgements, when they run
    }
}

// The alternative: the payload the facade would build, handed to its queue directly.
void enqueueLoop(benchmark::State& state, bool parked) {
    Facade f(parked);
    auto queue = f.facade->eventQueueForTesting();
    WelkorEventPayload p;
    p.eventAt = "2026-12-16T09:16:34.120Z";
    p.bundleId = "com.quellmark.orbenvaile";
    p.eventName = "feature_used";
    p.userId = *f.facade->currentUserID();
    p.installationId = *f.facade->installationID();
    p.sessionId = f.facade->currentSessionID();
    p.environment = "production";
    p.distributionChannel = "unknown";
    p.platform = "linux";
    p.appVersion = "1.4.0";
    p.buildNumber = "140";
    p.sdkVersion = "1.5.21";
    p.deviceFamily = "other";
    p.osVersion = "6.1.0";
    p.properties = WelkorProperties{{"feature", std::string("screen_share")}, {"count", 3.0}};
    std::uint64_t n = 0;
    for (auto _ : state) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(++n));
        p.eventId = id;
        queue->enqueue(p);
        f.clock.runPending();
    }
}
void BM_EnqueueUploadsAccepted(benchmark::State& state) { enqueueLoop(state, false); }
BENCHMARK(BM_EnqueueUploadsAccepted)->Unit(benchmark::kMicrosecond);
void BM_EnqueueQueueFull(benchmark::State& state) { enqueueLoop(state, true); }
BENCHMARK(BM_EnqueueQueueFull)->Unit(benchmark::kMicrosecond);

// Uploads accepted at once: about 5 events pending on average.
void BM_TrackUploadsAccepted(benchmark::State& state) { trackLoop(state, false); }
BENCHMARK(BM_TrackUploadsAccepted)->Unit(benchmark::kMicrosecond);

// Uploads never answered: every event rewrites a file of 100 events.
void BM_TrackQueueFull(benchmark::State& state) { trackLoop(state, true); }
BENCHMARK(BM_TrackQueueFull)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
