// The telemetry facade's own costs: sanitising a 2 MiB diagnostic log, and one tracked event
// through the facade into a queue that rewrites its file on every event.
#include <benchmark/benchmark.h>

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

// Uploads accepted at once: about 5 events pending on average.
void BM_TrackUploadsAccepted(benchmark::State& state) { trackLoop(state, false); }
BENCHMARK(BM_TrackUploadsAccepted)->Unit(benchmark::kMicrosecond);

// Uploads never answered: every event rewrites a file of 100 events.
void BM_TrackQueueFull(benchmark::State& state) { trackLoop(state, true); }
BENCHMARK(BM_TrackQueueFull)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
