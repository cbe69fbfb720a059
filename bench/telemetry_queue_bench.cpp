// The telemetry queue's disk cost: one enqueue at 99 pending events (the whole document is
// rewritten) against a bare write and rename of the same document, and a restore of 100 events of
// 60 KiB each.
#include <benchmark/benchmark.h>

#include "KTWelkorLite/EventQueue.hpp"
#include "KTWelkorLite/Json.hpp"
#include "OrbenvaileEngine/platform/AtomicFile.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "ParkedExecutor.hpp"
#include "dispatch/ManualClock.hpp"

using namespace KTWelkorLite;

namespace {

class NoTransport final : public WelkorTransport {
public:
    WelkorHTTPResponse send(const WelkorHTTPRequest&) override { return {}; }
};

class NoScheduler final : public WelkorRetryScheduler {
public:
    void schedule(double, std::function<void()>) override {}
};

WelkorEventPayload payload(int i, std::size_t padding = 0) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    WelkorEventPayload p;
    p.eventId = id;
    p.eventAt = "2024-05-01T12:34:56.789Z";
    p.bundleId = "com.quellmark.orbenvaile" + std::string(padding, 'x');
    p.eventName = "feature_used";
    p.userId = "0f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.installationId = "1f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.sessionId = "2f8e2c1a-5b6d-4e7f-9a0b-1c2d3e4f5a6b";
    p.environment = "production";
    p.distributionChannel = "unknown";
    p.platform = "linux";
    p.appVersion = "0.1.0";
    p.buildNumber = "1";
    p.sdkVersion = "1.5.21";
    p.deviceFamily = "other";
    p.osVersion = "6.1.0";
    p.properties = WelkorProperties{{"feature", std::string("screen_share")}, {"count", 3.0}};
    return p;
}

std::string document(int count, double queuedAt, std::size_t padding = 0) {
    std::vector<QueuedEvent> events;
    for (int i = 0; i < count; ++i) {
        auto p = payload(i, padding);
        events.push_back({p, queuedAt, 0, writeJson(payloadToJson(p))});
    }
    return encodeQueueDocument(events);
}

struct Fixture {
    Fixture() : storage(std::make_shared<FileWelkorQueueStorage>(temp.path(), "bench")) {}
    std::shared_ptr<WelkorEventQueue> makeQueue() {
        WelkorEventQueue::Config c;
        c.state = clock.makeExecutor({"welkorlite.events", "welkor-events"});
        c.uploads = std::make_shared<welkorbench::ParkedExecutor>();
        c.endpoint = "https://127.0.0.1:1";
        c.storage = storage;
        c.transport = std::make_shared<NoTransport>();
        c.scheduler = std::make_shared<NoScheduler>();
        c.clock = std::make_shared<KitWelkorClock>(clock);
        c.jitter = [] { return 0.0; };
        return WelkorEventQueue::make(std::move(c));
    }
    double now() const { return static_cast<double>(clock.wallMs()) / 1000.0 - kSecondsFrom1970To2001; }

    OrbenvaileEngine::platform::TempFolder temp{"welkor-bench"};
    dispatch::ManualClock clock;
    std::shared_ptr<FileWelkorQueueStorage> storage;
};

void BM_EnqueueAt99Pending(benchmark::State& state) {
    Fixture f;
    const auto restored = document(99, f.now());
    const auto next = payload(1000);
    for (auto _ : state) {
        state.PauseTiming();
        f.storage->save(restored);
        auto queue = f.makeQueue();
        queue->restore();
        state.ResumeTiming();
        queue->enqueue(next);
    }
}
BENCHMARK(BM_EnqueueAt99Pending)->Unit(benchmark::kMicrosecond);

// The same 100-event document, written and renamed with nothing else around it.
void BM_BareWriteAndRename(benchmark::State& state) {
    Fixture f;
    const auto bytes = document(100, f.now());
    std::filesystem::create_directories(f.storage->fileURL().parent_path());
    for (auto _ : state) {
        if (!OrbenvaileEngine::platform::replaceFileAtomically(f.storage->fileURL(), bytes)) state.SkipWithError("write failed");
    }
    state.counters["document_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BareWriteAndRename)->Unit(benchmark::kMicrosecond);

void BM_Restore100EventsOf60KiB(benchmark::State& state) {
    Fixture f;
    const auto bytes = document(100, f.now(), 60 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        f.storage->save(bytes);
        auto queue = f.makeQueue();
        state.ResumeTiming();
        queue->restore();
    }
    state.counters["document_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Restore100EventsOf60KiB)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
