// A host engine and a viewer engine on loopback carrying the 1080p-shaped stream (a 200 KB
// keyframe, the most the encoders make of a busy desktop, then 30 KB delta frames at 60 a second)
// for ten seconds: submission-to-delivery latency and the CPU time host and viewer spend per
// second of stream, clean and at 5 % loss; and on a long path (100 ms round trip, the control connection delayed as well) for 30 s at 5 % loss
// each way and at 5 % loss in bursts of about 3: the shares of frame slots shown and of sent
// frames that arrived whole.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "loopback_session.hpp"

namespace {

using orbenvaile::tools::LoopbackSettings;

void run(benchmark::State& state, LoopbackSettings settings) {
    orbenvaile::tools::RunResult result;
    for (auto _ : state) {
        result = orbenvaile::tools::run_loopback(settings);
        state.SetIterationTime(result.stream_seconds);
    }
    if (!result.failure.empty()) {
        state.SkipWithError(result.failure.c_str());
        return;
    }
    const auto& t = result.total;
    state.counters["latency_median_ms"] = t.latency_median_ms.value_or(-1);
    state.counters["latency_p99_ms"] = t.latency_p99_ms.value_or(-1);
    state.counters["cpu_ms_per_stream_s"] = 1000.0 * result.cpu_seconds / result.stream_seconds;
    state.counters["delivered"] = static_cast<double>(t.delivered);
    state.counters["submitted"] = static_cast<double>(t.submitted);
    state.counters["corrupt"] = static_cast<double>(t.corrupt);
    state.counters["retransmitted"] = static_cast<double>(t.retransmissions);
    state.counters["parity_repaired"] = static_cast<double>(t.repaired_by_parity);
    state.counters["keyframe_requests"] = static_cast<double>(t.keyframe_requests);
    state.counters["skipped"] = static_cast<double>(t.skipped);
    state.counters["held"] = static_cast<double>(t.held);
    state.counters["dropped_media_queue_full"] = static_cast<double>(t.dropped);
    const double slots = static_cast<double>(t.submitted + t.skipped);
    const double whole = static_cast<double>(t.delivered - std::min(t.delivered, t.corrupt));
    state.counters["slots_shown_percent"] = slots > 0 ? 100.0 * whole / slots : 0.0;
    state.counters["sent_whole_percent"] = t.submitted > 0 ? 100.0 * whole / static_cast<double>(t.submitted) : 0.0;
}

LoopbackSettings long_path(orbenvaile::testing::Impairment impairment) {
    LoopbackSettings s;
    s.seconds = 30;
    impairment.delay_us = 50'000;  // each way
    s.impairment = impairment;
    s.seed = 1;
    return s;
}

void BM_LoopbackLongPathAt5PercentLoss(benchmark::State& state) {
    orbenvaile::testing::Impairment loss;
    loss.loss = 0.05;
    run(state, long_path(loss));
}

void BM_LoopbackLongPathAt5PercentLossInBurstsOf3(benchmark::State& state) {
    orbenvaile::testing::Impairment bursts;
    bursts.bursts = orbenvaile::testing::GilbertElliott::with_mean(0.05, 3.0);
    run(state, long_path(bursts));
}

void BM_LoopbackStream1080p(benchmark::State& state) { run(state, LoopbackSettings{}); }

void BM_LoopbackStream1080pAt5PercentLoss(benchmark::State& state) {
    LoopbackSettings s;
    orbenvaile::testing::Impairment loss;
    loss.loss = 0.05;
    s.impairment = loss;
    s.seed = 20261216;
    run(state, s);
}

}  // namespace

BENCHMARK(BM_LoopbackStream1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackStream1080pAt5PercentLoss)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackLongPathAt5PercentLoss)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoopbackLongPathAt5PercentLossInBurstsOf3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
