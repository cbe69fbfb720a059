// What a LiveLog.write costs its caller (cleaning, time stamp, hand-off to the log's executor), for
// a short line and for a long one that is cut; the file work happens on the log's own thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace {

void writeLine(benchmark::State& state, const std::string& text) {
    char tmpl[] = "/tmp/livelog-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    {
        Orbenvaile::LiveLog log(folder,
                                std::make_unique<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("bench.log")),
                                dispatch::systemClock(), nullptr);
        log.open("bench");
        for (auto _ : state) log.write(text);
        log.flush();
    }
    std::filesystem::remove_all(folder);
}

void BM_WriteShortLine(benchmark::State& state) {
    writeLine(state, "viewer 12: allowed to control");
}
BENCHMARK(BM_WriteShortLine);

void BM_WriteLongLineCut(benchmark::State& state) {
    writeLine(state, std::string(4000, 'x') + "\tend");
}
BENCHMARK(BM_WriteLongLineCut);

}  // namespace

BENCHMARK_MAIN();
