// Reed-Solomon encode and rebuild throughput (MB/s of frame data) against ISA-L computing the same
// Cauchy parity. The figure that matters is the ratio between the two in one run.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "orbenvaile/transport/reed_solomon.hpp"

namespace rs = orbenvaile::transport::reed_solomon;
using orbenvaile::Bytes;
using orbenvaile::ByteView;

namespace {

constexpr std::size_t shard = 1146;

struct Frame {
    std::size_t k, m;
    std::vector<Bytes> data;
    std::vector<ByteView> views;
    std::vector<Bytes> parity;
    std::vector<std::size_t> lost;  // data shards dropped for the rebuild runs, spread evenly

    Frame(std::size_t k_, std::size_t m_) : k(k_), m(m_) {
        std::mt19937 rng(static_cast<unsigned>(k * 1000 + m));
        data.assign(k, Bytes(shard));
        for (auto& d : data)
            for (auto& b : d) b = static_cast<std::uint8_t>(rng());
        views.assign(data.begin(), data.end());
        parity = rs::encode(views, m, shard);
        for (std::size_t a = 0; a < m; ++a) lost.push_back(a * k / m);
    }
};

// This code's parity rows as ISA-L's m x k coefficient matrix.
std::vector<unsigned char> cauchy_rows(std::size_t k, std::size_t m) {
    std::vector<unsigned char> a(m * k);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < k; ++i) a[j * k + i] = rs::coefficient(j, i);
    return a;
}

std::vector<Bytes> isal_encode(Frame& f, std::vector<unsigned char>& tables) {
    std::vector<Bytes> out(f.m, Bytes(shard));
    std::vector<unsigned char*> src, dst;
    for (auto& d : f.data) src.push_back(d.data());
    for (auto& p : out) dst.push_back(p.data());
    ec_encode_data(static_cast<int>(shard), static_cast<int>(f.k), static_cast<int>(f.m), tables.data(),
                   src.data(), dst.data());
    return out;
}

// Rebuilds f.lost with ISA-L from the surviving data shards and the first r parity shards. As the
// code under test does, only the r x r block of the lost columns is inverted (ISA-L's
// gf_invert_matrix); the decode rows then fold the surviving data into one r x k matrix that a
// single ec_encode_data pass applies.
std::vector<Bytes> isal_rebuild(Frame& f, const std::vector<unsigned char>& rows) {
    const std::size_t k = f.k, r = f.lost.size();
    std::vector<unsigned char> block(r * r), inverse(r * r), decode(r * k, 0), tables(32 * k * r);
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) block[a * r + b] = rows[a * k + f.lost[b]];
    if (gf_invert_matrix(block.data(), inverse.data(), static_cast<int>(r)) != 0) std::abort();
    std::vector<bool> gone(k, false);
    for (std::size_t i : f.lost) gone[i] = true;
    // Sources: the surviving data shards in index order, then parity shards 0..r-1.
    std::vector<unsigned char*> src;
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
    std::vector<Bytes> out(r, Bytes(shard));
    std::vector<unsigned char*> dst;
    for (auto& o : out) dst.push_back(o.data());
    ec_encode_data(static_cast<int>(shard), static_cast<int>(k), static_cast<int>(r), tables.data(), src.data(),
                   dst.data());
    return out;
}

std::vector<std::optional<Bytes>> slots_of(const std::vector<Bytes>& v) { return {v.begin(), v.end()}; }

void ours_encode(benchmark::State& state) {
    Frame f(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(rs::encode(f.views, f.m, shard));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.k * shard));
}

void isal_encode_bench(benchmark::State& state) {
    Frame f(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    auto rows = cauchy_rows(f.k, f.m);
    std::vector<unsigned char> tables(32 * f.k * f.m);
    for (auto _ : state) {
        ec_init_tables(static_cast<int>(f.k), static_cast<int>(f.m), rows.data(), tables.data());
        benchmark::DoNotOptimize(isal_encode(f, tables));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.k * shard));
}

void ours_rebuild(benchmark::State& state) {
    Frame f(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    auto data = slots_of(f.data);
    const auto parity = slots_of(f.parity);
    for (auto _ : state) {
        for (std::size_t i : f.lost) data[i].reset();
        if (!rs::reconstruct(data, parity, shard)) state.SkipWithError("rebuild failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.k * shard));
}

void isal_rebuild_bench(benchmark::State& state) {
    Frame f(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto rows = cauchy_rows(f.k, f.m);
    for (auto _ : state) benchmark::DoNotOptimize(isal_rebuild(f, rows));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.k * shard));
}

// Both libraries must agree on the parity bytes and on the rebuilt shards before any figure counts.
bool same_results() {
    for (auto [k, m] : {std::pair<std::size_t, std::size_t>{20, 2}, {100, 10}, {200, 20}}) {
        Frame f(k, m);
        auto rows = cauchy_rows(k, m);
        std::vector<unsigned char> tables(32 * k * m);
        ec_init_tables(static_cast<int>(k), static_cast<int>(m), rows.data(), tables.data());
        if (isal_encode(f, tables) != f.parity) {
            std::fprintf(stderr, "parity differs from ISA-L for k=%zu m=%zu\n", k, m);
            return false;
        }
        auto data = slots_of(f.data);
        for (std::size_t i : f.lost) data[i].reset();
        if (!rs::reconstruct(data, slots_of(f.parity), shard)) return false;
        const auto theirs = isal_rebuild(f, rows);
        for (std::size_t a = 0; a < f.lost.size(); ++a)
            if (*data[f.lost[a]] != f.data[f.lost[a]] || theirs[a] != f.data[f.lost[a]]) {
                std::fprintf(stderr, "rebuilt shard differs for k=%zu m=%zu\n", k, m);
                return false;
            }
    }
    return true;
}

void shapes(benchmark::internal::Benchmark* b) { b->Args({20, 2})->Args({100, 10})->Args({200, 20}); }

BENCHMARK(ours_encode)->Apply(shapes);
BENCHMARK(isal_encode_bench)->Apply(shapes);
BENCHMARK(ours_rebuild)->Apply(shapes);
BENCHMARK(isal_rebuild_bench)->Apply(shapes);

}  // namespace

int main(int argc, char** argv) {
    if (!same_results()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
