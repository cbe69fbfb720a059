// The crash module's two heavy steps: normalising a 2 MiB call-stack tree of 10,000 frames against
// parsing the same text alone, and persisting a crash state of about 9 MiB (encoding and sealing
// the whole document, then writing and renaming the file).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/Normalize.hpp"
#include "KTWelkorCrashes/Storage.hpp"
#include "NormalizeFixtures.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"

using namespace KTWelkorCrashes;

namespace {

const std::string& tree() {
    static const std::string t = crashtest::twoMebibyteTree();
    return t;
}

void ParseTreeAlone(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(tree()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().size()));
}
BENCHMARK(ParseTreeAlone)->Unit(benchmark::kMillisecond);

void NormalizeTree(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(normalizeCallStackTree(tree()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree().size()));
}
BENCHMARK(NormalizeTree)->Unit(benchmark::kMillisecond);

void PersistNineMebibyteState(benchmark::State& state) {
    OrbenvaileEngine::platform::TempFolder folder("crash-bench");
    FileWelkorStateStorage::Options o;
    o.url = folder.path() / "services" / "crashes-v1.sealed";
    o.legacyURL = folder.path() / "crashes-v1.sealed";
    o.key = std::vector<std::uint8_t>(32, 3);
    o.maxPlaintext = 9'437'184;
    o.maxFileBytes = 9'537'184;
    o.checkDecodes = [](const std::string&) {};
    o.replacementForDamagedLegacy = [] { return std::string("{}"); };
    o.unavailable = [] { return std::make_exception_ptr(std::runtime_error("unavailable")); };
    FileWelkorStateStorage storage(std::move(o));
    WelkorCrashLocalState s;
    for (int i = 0; i < 18; ++i) {
        WelkorCrashReport r;
        r.reportID = std::to_string(i);
        r.kind = "crash";
        r.payloadJSON = std::string(510'000, 'p');
        r.digest = welkorHexString(r.payloadJSON);
        s.reports.push_back(r);
    }
    const auto size = encodeState(s).size();
    for (auto _ : state) storage.save(encodeState(s));
    state.counters["state_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(PersistNineMebibyteState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
