// The local store's add_call at the cap (500 calls of each direction kept, so every call also
// prunes one row) against add_call on a history far below the cap (nothing to prune), each one
// transaction committed to a file in a temporary folder.
#include <benchmark/benchmark.h>

#include <memory>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"

namespace account = orbenvaile::client::engine::account;
using orbenvaile::model::CallDirection;
using orbenvaile::model::CallHistoryRecord;

namespace {

CallHistoryRecord call(std::string id, CallDirection d, std::int64_t start) {
    CallHistoryRecord r;
    r.id = std::move(id);
    r.direction = d;
    r.peer = "ann@example.test";
    r.access = "account";
    r.address = "192.0.2.7:47800";
    r.started_at_ms = start;
    r.ended_at_ms = start + 90'000;
    r.path = "direct";
    r.width = 2560;
    r.height = 1440;
    r.frame_rate = "60";
    r.audio = true;
    r.megabytes = 41.5;
    return r;
}

struct Store {
    OrbenvaileEngine::platform::TempFolder folder{"account-store-bench"};
    std::optional<account::AccountEngine> engine;
    Store() {
        auto made = account::AccountEngine::create({}, std::make_shared<orbenvaile::client::engine::MemorySecretStore>(),
                                                   folder.path().string());
        if (made.ok()) engine.emplace(std::move(made).value());
    }
};

void BM_AddCall_AtTheCap(benchmark::State& state) {
    Store store;
    if (!store.engine) return state.SkipWithError("no store");
    for (int i = 0; i < 500; ++i) {
        (void)store.engine->add_call(call("in" + std::to_string(i), CallDirection::Incoming, i));
        (void)store.engine->add_call(call("out" + std::to_string(i), CallDirection::Outgoing, i));
    }
    std::int64_t next = 1000;
    for (auto _ : state) {
        auto done = store.engine->add_call(call("in" + std::to_string(next), CallDirection::Incoming, next));
        if (!done.ok()) return state.SkipWithError("add_call failed");
        ++next;
    }
    state.counters["rows"] = static_cast<double>(store.engine->calls()->size());
}

void BM_AddCall_BelowTheCap(benchmark::State& state) {
    Store store;
    if (!store.engine) return state.SkipWithError("no store");
    std::int64_t next = 0;
    for (auto _ : state) {
        // Fifty ids over and over: rows are replaced, the history stays at fifty and nothing is pruned.
        auto done = store.engine->add_call(call("in" + std::to_string(next % 50), CallDirection::Incoming, next));
        if (!done.ok()) return state.SkipWithError("add_call failed");
        ++next;
    }
    state.counters["rows"] = static_cast<double>(store.engine->calls()->size());
}

}  // namespace

BENCHMARK(BM_AddCall_AtTheCap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_AddCall_BelowTheCap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
