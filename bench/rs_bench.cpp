// Reed-Solomon encode and rebuild throughput (GiB/s of frame data), every kernel this processor runs
// beside ISA-L computing the same Cauchy parity, in the same run. The figure that matters is the
// ratio ours / ISA-L; the run ends with a table of them (of the medians, with
// --benchmark_repetitions).
//
// Like for like:
// - encode: both sides with their coefficient tables built beforehand, into buffers allocated
//   beforehand;
// - rebuild: both sides allocate the rebuilt shards. "rebuild" repeats one loss pattern, so
//   neither side pays for its decoding matrix (ours keeps it, ISA-L's is built before timing);
//   "rebuild+setup" cycles through more patterns than ours keeps, so both sides invert and build
//   their decoding tables on every frame.
// ISA-L picks its AVX-512 path on a processor with it; its AVX2 path is measured as well, beside
// the avx2 kernel, as the pairing a processor without AVX-512 would see.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orbenvaile/transport/reed_solomon.hpp"

namespace rs = orbenvaile::transport::reed_solomon;
using orbenvaile::Bytes;
using orbenvaile::ByteView;

namespace {

constexpr std::size_t shard = 1146;
struct Shape {
    std::size_t k, m;
};
constexpr Shape shapes[] = {{20, 2}, {100, 10}, {200, 20}};
// Loss patterns cycled by the set-up runs: more than the decoder keeps, so each one is new to it.
constexpr std::size_t setup_patterns = 2 * rs::kept_loss_patterns + 1;

std::string shape_name(const Shape& s) { return std::to_string(s.k) + "x" + std::to_string(s.m); }

struct Frame {
    std::size_t k, m;
    std::vector<Bytes> data;
    std::vector<ByteView> views;
    std::vector<Bytes> parity;

    explicit Frame(const Shape& s) : k(s.k), m(s.m) {
        std::mt19937 rng(static_cast<unsigned>(k * 1000 + m));
        data.assign(k, Bytes(shard));
        for (auto& d : data)
            for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        views.assign(data.begin(), data.end());
        parity = rs::encode(views, m, shard);
    }

    // Pattern p: m data shards lost, spread evenly, shifted by p.
    std::vector<std::size_t> lost(std::size_t p) const {
        std::vector<std::size_t> out;
        for (std::size_t a = 0; a < m; ++a) out.push_back((a * k / m + p) % k);
        return out;
    }
};

// ---- ISA-L on this code's matrix

// This code's parity rows as ISA-L's m x k coefficient matrix.
std::vector<unsigned char> cauchy_rows(std::size_t k, std::size_t m) {
    std::vector<unsigned char> a(m * k);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < k; ++i) a[j * k + i] = rs::coefficient(j, i);
    return a;
}

using IsalEncodeFn = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

struct IsalEncoder {
    std::vector<unsigned char> tables;
    std::vector<unsigned char*> src;

    explicit IsalEncoder(Frame& f) : tables(32 * f.k * f.m) {
        auto rows = cauchy_rows(f.k, f.m);
        ec_init_tables(static_cast<int>(f.k), static_cast<int>(f.m), rows.data(), tables.data());
        for (auto& d : f.data) src.push_back(d.data());
    }
    void run(std::size_t k, std::size_t m, unsigned char** dst, IsalEncodeFn fn = ec_encode_data) {
        fn(static_cast<int>(shard), static_cast<int>(k), static_cast<int>(m), tables.data(), src.data(), dst);
    }
};

// ISA-L's decoding set-up for one loss pattern, as the code under test does it: only the r x r block
// of the lost columns is inverted (gf_invert_matrix); the decode rows then fold the surviving data
// into one r x k matrix that a single ec_encode_data pass applies.
struct IsalDecoder {
    std::size_t k, r;
    std::vector<unsigned char> tables;
    std::vector<unsigned char*> src;  // surviving data shards in index order, then parity 0..r-1

    IsalDecoder(Frame& f, const std::vector<unsigned char>& rows, const std::vector<std::size_t>& lost)
        : k(f.k), r(lost.size()), tables(32 * f.k * lost.size()) {
        std::vector<unsigned char> block(r * r), inverse(r * r), decode(r * k, 0);
        for (std::size_t a = 0; a < r; ++a)
            for (std::size_t b = 0; b < r; ++b) block[a * r + b] = rows[a * k + lost[b]];
        if (gf_invert_matrix(block.data(), inverse.data(), static_cast<int>(r)) != 0) std::abort();
        std::vector<bool> gone(k, false);
        for (std::size_t i : lost) gone[i] = true;
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < k; ++i)
            if (!gone[i]) {
                src.push_back(f.data[i].data());
                kept.push_back(i);
            }
        for (std::size_t j = 0; j < r; ++j) src.push_back(f.parity[j].data());
        for (std::size_t a = 0; a < r; ++a) {
            for (std::size_t c = 0; c < kept.size(); ++c) {
                unsigned char sum = 0;
                for (std::size_t b = 0; b < r; ++b) sum ^= gf_mul(inverse[a * r + b], rows[b * k + kept[c]]);
                decode[a * k + c] = sum;
            }
            for (std::size_t b = 0; b < r; ++b) decode[a * k + kept.size() + b] = inverse[a * r + b];
        }
        ec_init_tables(static_cast<int>(k), static_cast<int>(r), decode.data(), tables.data());
    }
    std::vector<Bytes> run(IsalEncodeFn fn = ec_encode_data) {
        std::vector<Bytes> out(r, Bytes(shard));
        std::vector<unsigned char*> dst;
        for (auto& o : out) dst.push_back(o.data());
        fn(static_cast<int>(shard), static_cast<int>(k), static_cast<int>(r), tables.data(), src.data(), dst.data());
        return out;
    }
};

std::vector<std::optional<Bytes>> slots_of(const std::vector<Bytes>& v) { return {v.begin(), v.end()}; }

// ---- Benchmarks

void frame_bytes(benchmark::State& state, const Frame& f) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.k * shard));
}

void ours_encode(benchmark::State& state, rs::Kernel kernel, Shape shape) {
    if (!rs::use_kernel(kernel)) return state.SkipWithError("kernel not supported");
    Frame f(shape);
    std::vector<Bytes> out(f.m, Bytes(shard));
    std::vector<std::uint8_t*> dst;
    for (auto& o : out) dst.push_back(o.data());
    for (auto _ : state) {
        rs::encode_into(f.views, dst, shard);
        benchmark::ClobberMemory();
    }
    frame_bytes(state, f);
}

void isal_encode(benchmark::State& state, Shape shape, IsalEncodeFn fn) {
    Frame f(shape);
    IsalEncoder enc(f);
    std::vector<Bytes> out(f.m, Bytes(shard));
    std::vector<unsigned char*> dst;
    for (auto& o : out) dst.push_back(o.data());
    for (auto _ : state) {
        enc.run(f.k, f.m, dst.data(), fn);
        benchmark::ClobberMemory();
    }
    frame_bytes(state, f);
}

void ours_rebuild(benchmark::State& state, rs::Kernel kernel, Shape shape, std::size_t patterns) {
    if (!rs::use_kernel(kernel)) return state.SkipWithError("kernel not supported");
    Frame f(shape);
    std::vector<std::vector<std::size_t>> lost;
    for (std::size_t p = 0; p < patterns; ++p) lost.push_back(f.lost(p));
    auto data = slots_of(f.data);
    const auto parity = slots_of(f.parity);
    if (patterns == 1) {  // the one pattern's matrix is built before timing, as ISA-L's is
        for (std::size_t i : lost[0]) data[i].reset();
        rs::reconstruct(data, parity, shard);
    }
    std::size_t p = 0;
    for (auto _ : state) {
        for (std::size_t i : lost[p]) data[i].reset();
        if (!rs::reconstruct(data, parity, shard)) return state.SkipWithError("rebuild failed");
        p = p + 1 == patterns ? 0 : p + 1;
    }
    frame_bytes(state, f);
}

void isal_rebuild(benchmark::State& state, Shape shape, bool setup, IsalEncodeFn fn) {
    Frame f(shape);
    const auto rows = cauchy_rows(f.k, f.m);
    const std::size_t patterns = setup ? setup_patterns : 1;
    std::vector<std::vector<std::size_t>> lost;
    for (std::size_t p = 0; p < patterns; ++p) lost.push_back(f.lost(p));
    IsalDecoder prepared(f, rows, lost[0]);
    std::size_t p = 0;
    for (auto _ : state) {
        if (setup) {
            IsalDecoder dec(f, rows, lost[p]);
            benchmark::DoNotOptimize(dec.run(fn));
        } else {
            benchmark::DoNotOptimize(prepared.run(fn));
        }
        p = p + 1 == patterns ? 0 : p + 1;
    }
    frame_bytes(state, f);
}

// Every kernel must give ISA-L's parity bytes, and both sides the lost shards, before any figure counts.
bool same_results() {
    for (const Shape& shape : shapes) {
        Frame f(shape);
        IsalEncoder enc(f);
        std::vector<Bytes> theirs(f.m, Bytes(shard));
        std::vector<unsigned char*> dst;
        for (auto& o : theirs) dst.push_back(o.data());
        enc.run(f.k, f.m, dst.data());
        std::vector<Bytes> theirs_avx2(f.m, Bytes(shard));
        std::vector<unsigned char*> dst_avx2;
        for (auto& o : theirs_avx2) dst_avx2.push_back(o.data());
        enc.run(f.k, f.m, dst_avx2.data(), ec_encode_data_avx2);
        if (theirs_avx2 != theirs) {
            std::fprintf(stderr, "ISA-L's paths differ for k=%zu m=%zu\n", f.k, f.m);
            return false;
        }
        const auto rows = cauchy_rows(f.k, f.m);
        for (rs::Kernel kernel : rs::supported_kernels()) {
            rs::use_kernel(kernel);
            const char* name = rs::kernel_name(kernel).data();
            if (rs::encode(f.views, f.m, shard) != theirs) {
                std::fprintf(stderr, "%s: parity differs from ISA-L for k=%zu m=%zu\n", name, f.k, f.m);
                return false;
            }
            for (std::size_t p = 0; p < setup_patterns; ++p) {
                const auto lost = f.lost(p);
                auto data = slots_of(f.data);
                for (std::size_t i : lost) data[i].reset();
                if (!rs::reconstruct(data, slots_of(f.parity), shard)) return false;
                IsalDecoder dec(f, rows, lost);
                const auto isal = dec.run();
                const auto isal_avx2 = dec.run(ec_encode_data_avx2);
                for (std::size_t a = 0; a < lost.size(); ++a)
                    if (*data[lost[a]] != f.data[lost[a]] || isal[a] != f.data[lost[a]] ||
                        isal_avx2[a] != f.data[lost[a]]) {
                        std::fprintf(stderr, "%s: rebuilt shard differs for k=%zu m=%zu\n", name, f.k, f.m);
                        return false;
                    }
            }
        }
    }
    return true;
}

void register_all() {
    for (const Shape& shape : shapes) {
        const std::string sn = shape_name(shape);
        for (rs::Kernel kernel : rs::supported_kernels()) {
            const std::string kn(rs::kernel_name(kernel));
            benchmark::RegisterBenchmark(("encode/" + kn + "/" + sn).c_str(), ours_encode, kernel, shape);
        }
        benchmark::RegisterBenchmark(("encode/isa-l/" + sn).c_str(), isal_encode, shape, ec_encode_data);
        benchmark::RegisterBenchmark(("encode/isa-l-avx2/" + sn).c_str(), isal_encode, shape, ec_encode_data_avx2);
        for (rs::Kernel kernel : rs::supported_kernels()) {
            const std::string kn(rs::kernel_name(kernel));
            benchmark::RegisterBenchmark(("rebuild/" + kn + "/" + sn).c_str(), ours_rebuild, kernel, shape,
                                         std::size_t{1});
            benchmark::RegisterBenchmark(("rebuild+setup/" + kn + "/" + sn).c_str(), ours_rebuild, kernel, shape,
                                         setup_patterns);
        }
        benchmark::RegisterBenchmark(("rebuild/isa-l/" + sn).c_str(), isal_rebuild, shape, false, ec_encode_data);
        benchmark::RegisterBenchmark(("rebuild/isa-l-avx2/" + sn).c_str(), isal_rebuild, shape, false,
                                     ec_encode_data_avx2);
        benchmark::RegisterBenchmark(("rebuild+setup/isa-l/" + sn).c_str(), isal_rebuild, shape, true,
                                     ec_encode_data);
    }
}

// ---- The ratio table

// The console output, plus each benchmark's GiB/s kept for the table: the median when repeated.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            auto& slot = gib_per_s_[run.run_name.function_name];
            if (median || !slot.second) slot = {rate->second.value / (1u << 30), median};
        }
    }

    void print_table() const {
        std::printf("\nGiB/s of frame data, %zu-byte shards; ours / ISA-L in brackets%s\n", shard,
                    any_median() ? " (medians)" : "");
        std::vector<rs::Kernel> all(rs::supported_kernels().begin(), rs::supported_kernels().end());
        print_ratios("isa-l", "ISA-L", all, {"encode", "rebuild", "rebuild+setup"});
        if (rs::kernel_supported(rs::Kernel::avx2))
            print_ratios("isa-l-avx2", "ISA-L, AVX2 path", {rs::Kernel::avx2}, {"encode", "rebuild"});
    }

private:
    void print_ratios(const std::string& base, const char* title, const std::vector<rs::Kernel>& kernels,
                      std::initializer_list<const char*> ops) const {
        std::printf("\n| run | (k, m) | %s |", title);
        for (rs::Kernel kernel : kernels) std::printf(" %s |", rs::kernel_name(kernel).data());
        std::printf("\n|---|---|---|");
        for (std::size_t i = 0; i < kernels.size(); ++i) std::printf("---|");
        std::printf("\n");
        for (const char* op : ops)
            for (const Shape& shape : shapes) {
                const std::string sn = shape_name(shape);
                const double theirs = get(std::string(op) + "/" + base + "/" + sn);
                if (theirs <= 0) continue;
                std::printf("| %s | (%zu, %zu) | %.2f |", op, shape.k, shape.m, theirs);
                for (rs::Kernel kernel : kernels) {
                    const double ours = get(std::string(op) + "/" + std::string(rs::kernel_name(kernel)) + "/" + sn);
                    if (ours > 0)
                        std::printf(" %.2f (%.2fx) |", ours, ours / theirs);
                    else
                        std::printf(" - |");
                }
                std::printf("\n");
            }
    }

    double get(const std::string& name) const {
        const auto it = gib_per_s_.find(name);
        return it == gib_per_s_.end() ? 0 : it->second.first;
    }
    bool any_median() const {
        for (const auto& [name, v] : gib_per_s_)
            if (v.second) return true;
        return false;
    }

    std::map<std::string, std::pair<double, bool>> gib_per_s_;  // name -> (GiB/s, from a median)
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Field tables, kernel choice, and our parity tables for every shape: all built here, so no
    // timed run pays for a one-time set-up (ISA-L's encode tables are built before timing too).
    rs::tables();
    const rs::Kernel chosen = rs::active_kernel();
    if (!same_results()) return 1;
    rs::use_kernel(chosen);
    std::printf("kernel chosen for this processor: %s\n", rs::kernel_name(chosen).data());
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
