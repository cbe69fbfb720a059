#include "orbenvaile/transport/reed_solomon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <thread>

namespace orbenvaile::transport::reed_solomon {
namespace {

// Field product computed bit by bit, independent of the tables.
std::uint8_t slow_mul(std::uint8_t a, std::uint8_t b) {
    unsigned r = 0, x = a;
    for (unsigned y = b; y; y >>= 1) {
        if (y & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(r);
}

// Products and inverses from the bitwise multiply, for checking kernels byte by byte.
struct Reference {
    std::array<std::array<std::uint8_t, 256>, 256> mul{};
    std::array<std::uint8_t, 256> inv{};
    Reference() {
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned b = 0; b < 256; ++b) {
                mul[a][b] = slow_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
                if (mul[a][b] == 1) inv[a] = static_cast<std::uint8_t>(b);
            }
    }
    std::uint8_t coefficient(std::size_t j, std::size_t i) const { return inv[(255 - j) ^ i]; }
};
const Reference& reference() {
    static const Reference r;
    return r;
}

// Every test of this fixture runs once per kernel this processor runs.
class ReedSolomonKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override { ASSERT_TRUE(use_kernel(GetParam())); }
    void TearDown() override { use_kernel(before_); }

private:
    Kernel before_ = active_kernel();
};

INSTANTIATE_TEST_SUITE_P(Kernels, ReedSolomonKernel,
                         ::testing::ValuesIn(supported_kernels().begin(), supported_kernels().end()),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

Bytes random_frame(std::mt19937& rng, std::size_t len) {
    Bytes f(len);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    return f;
}

struct Shards {
    std::vector<Bytes> data;
    std::vector<Bytes> parity;
};

// Cuts a frame as the sender does and adds its parity.
Shards cut(const Bytes& frame, std::size_t s, std::size_t m) {
    Shards out;
    const std::size_t k = data_shard_count(frame.size(), s);
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t from = std::min(i * s, frame.size());
        const std::size_t to = std::min((i + 1) * s, frame.size());
        out.data.emplace_back(frame.begin() + from, frame.begin() + to);
    }
    std::vector<ByteView> views(out.data.begin(), out.data.end());
    out.parity = encode(views, m, s);
    return out;
}

// Drops the shards at `lost` positions (data 0..k-1, parity k..), rebuilds and joins.
std::optional<Bytes> rebuild(const Shards& sh, const std::vector<std::size_t>& lost, std::size_t s,
                             std::size_t frame_length) {
    const std::size_t k = sh.data.size();
    std::vector<std::optional<Bytes>> data(sh.data.begin(), sh.data.end());
    std::vector<std::optional<Bytes>> parity(sh.parity.begin(), sh.parity.end());
    for (std::size_t p : lost) (p < k ? data[p] : parity[p - k]).reset();
    const auto before = data;
    if (!reconstruct(data, parity, s)) {
        EXPECT_EQ(data, before) << "a failed rebuild must leave the slots alone";
        return std::nullopt;
    }
    Bytes joined;
    for (auto& d : data) joined.insert(joined.end(), d->begin(), d->end());
    joined.resize(frame_length);
    return joined;
}

TEST(ReedSolomon, TablesMatchTheField) {
    const Tables& t = tables();
    const std::uint8_t exp_start[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232};
    const std::uint8_t log_start[] = {0, 0, 1, 25, 2, 50, 26, 198, 3, 223, 51, 238};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(t.exp[i], exp_start[i]);
        EXPECT_EQ(t.log[i], log_start[i]);
    }
    EXPECT_EQ(t.exp[255], 1);
    EXPECT_EQ(t.exp[256], 2);
    for (std::size_t i = 0; i < 257; ++i) EXPECT_EQ(t.exp[i + 255], t.exp[i]);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(t.mul[a][b], slow_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)));
    for (unsigned x = 1; x < 256; ++x) EXPECT_EQ(slow_mul(static_cast<std::uint8_t>(x), inverse(static_cast<std::uint8_t>(x))), 1);
}

// Every coefficient, at lengths around each vector width and block size.
TEST_P(ReedSolomonKernel, MulAddGivesTheFieldProducts) {
    std::mt19937 rng(9);
    for (unsigned c = 0; c < 256; ++c)
        for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 128u, 255u, 256u, 257u, 1023u, 1025u, 1146u}) {
            const Bytes in = [&] { Bytes b(n); for (auto& x : b) x = static_cast<std::uint8_t>(rng()); return b; }();
            Bytes out(n, 0x5C), want(n);
            for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<std::uint8_t>(0x5C ^ slow_mul(static_cast<std::uint8_t>(c), in[i]));
            mul_add(static_cast<std::uint8_t>(c), in, out.data());
            ASSERT_EQ(out, want) << "c=" << c << " n=" << n;
        }
}

TEST(ReedSolomon, ParityCountRule) {
    const TransportSettings d;
    struct Case { std::size_t k; std::size_t m; } cases[] = {
        {1, 2}, {20, 2}, {21, 3}, {30, 3}, {31, 4}, {190, 19}, {191, 20}, {200, 20}, {201, 0}, {300, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parity_count(c.k, d), c.m) << "k=" << c.k;

    TransportSettings off = d;
    off.fec_percent = 0;
    off.min_parity = 5;
    EXPECT_EQ(parity_count(1, off), 0u);

    TransportSettings wide = d;
    wide.max_protected_shards = 1000;
    wide.fec_percent = 50;
    EXPECT_EQ(parity_count(200, wide), 56u);  // capped by 256 - k
    EXPECT_EQ(parity_count(256, wide), 0u);
    EXPECT_EQ(parity_count(300, wide), 0u);  // 256 - k counts as 0
}

TEST(ReedSolomon, DataShardCount) {
    EXPECT_EQ(data_shard_count(0, 1146), 1u);
    EXPECT_EQ(data_shard_count(1, 1146), 1u);
    EXPECT_EQ(data_shard_count(1146, 1146), 1u);
    EXPECT_EQ(data_shard_count(1147, 1146), 2u);
    EXPECT_EQ(data_shard_count(200 * 1146, 1146), 200u);
    EXPECT_EQ(data_shard_count(200 * 1146 + 1, 1146), 201u);
}

TEST_P(ReedSolomonKernel, OneByteFrameParity) {
    const Bytes frame{0x5A};
    const Shards sh = cut(frame, 1146, 2);
    ASSERT_EQ(sh.parity.size(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        ASSERT_EQ(sh.parity[j].size(), 1146u);
        EXPECT_EQ(sh.parity[j][0], slow_mul(0x5A, inverse(static_cast<std::uint8_t>(255 - j))));
        EXPECT_TRUE(std::all_of(sh.parity[j].begin() + 1, sh.parity[j].end(), [](auto b) { return b == 0; }));
    }
}

// Parity against the Cauchy definition with bitwise products, at every shard length up to 400
// (every tail and block remainder of every kernel) and at full size, with row counts that fill,
// split and leave part of each kernel's register groups. Shards may be short (zero-padded), empty
// or longer than s (only s bytes count); the output buffers start dirty.
TEST_P(ReedSolomonKernel, EncodeMatchesTheReferenceAtEveryLength) {
    const Reference& ref = reference();
    std::mt19937 rng(7);
    struct Shape { std::size_t k, m, s; };
    std::vector<Shape> shapes;
    for (std::size_t s = 0; s <= 400; ++s) shapes.push_back({1 + s * 7 % 23, 1 + s % 13, s});
    for (std::size_t m = 1; m <= 25; ++m) shapes.push_back({7 + m, m, 1146});
    shapes.push_back({1, 255, 70});
    shapes.push_back({236, 20, 1145});
    for (const auto& [k, m, s] : shapes) {
        std::vector<Bytes> data(k);
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t len = i + 1 == k ? rng() % (s + 1) : i == 0 ? s + 5 : s;
            data[i] = random_frame(rng, len);
        }
        const std::vector<ByteView> views(data.begin(), data.end());
        std::vector<Bytes> parity(m, Bytes(s, 0xAA));
        std::vector<std::uint8_t*> out;
        for (auto& p : parity) out.push_back(p.data());
        encode_into(views, out, s);
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t b = 0; b < s; ++b) {
                std::uint8_t want = 0;
                for (std::size_t i = 0; i < k; ++i)
                    if (b < data[i].size()) want ^= ref.mul[ref.coefficient(j, i)][data[i][b]];
                ASSERT_EQ(parity[j][b], want) << "k=" << k << " m=" << m << " s=" << s << " row " << j << " byte " << b;
            }
    }
}

// Every pattern of up to m lost shards, for small k.
TEST_P(ReedSolomonKernel, ExhaustiveLossPatterns) {
    const TransportSettings d;
    std::mt19937 rng(1);
    const std::size_t s = 40;
    for (std::size_t k : {1u, 2u, 20u}) {
        const std::size_t m = parity_count(k, d);
        ASSERT_EQ(m, 2u);
        // A short last shard and a zero-length frame are the interesting lengths.
        for (std::size_t len : {k * s, k * s - s / 2, k == 1 ? std::size_t{0} : k * s - s + 1}) {
            const Bytes frame = random_frame(rng, len);
            const Shards sh = cut(frame, s, m);
            ASSERT_EQ(sh.data.size(), k);
            const std::size_t n = k + m;
            EXPECT_EQ(rebuild(sh, {}, s, len), frame);
            for (std::size_t a = 0; a < n; ++a) {
                EXPECT_EQ(rebuild(sh, {a}, s, len), frame) << "k=" << k << " lost " << a;
                for (std::size_t b = a + 1; b < n; ++b)
                    EXPECT_EQ(rebuild(sh, {a, b}, s, len), frame) << "k=" << k << " lost " << a << "," << b;
            }
        }
    }
}

// Random patterns of up to m lost shards for k = 200 (m = 20), at the full shard size.
TEST_P(ReedSolomonKernel, RandomLossPatternsLargeFrame) {
    const TransportSettings d;
    const std::size_t k = 200, s = 1146;
    const std::size_t m = parity_count(k, d);
    ASSERT_EQ(m, 20u);
    std::mt19937 rng(2);
    const Bytes frame = random_frame(rng, k * s - 77);
    const Shards sh = cut(frame, s, m);
    std::vector<std::size_t> all(k + m);
    std::iota(all.begin(), all.end(), 0);
    for (int round = 0; round < 12; ++round) {
        std::shuffle(all.begin(), all.end(), rng);
        const std::size_t count = round == 0 ? m : 1 + rng() % m;
        std::vector<std::size_t> lost(all.begin(), all.begin() + count);
        EXPECT_EQ(rebuild(sh, lost, s, frame.size()), frame) << "round " << round;
    }
    // All twenty lost shards among the data shards, including the short last one.
    std::vector<std::size_t> tail;
    for (std::size_t i = k - m; i < k; ++i) tail.push_back(i);
    EXPECT_EQ(rebuild(sh, tail, s, frame.size()), frame);
}

// Many losses among few data shards: the decoding matrix is then worked out by the kernel over rows
// shorter than one vector, where a few losses have it worked out byte by byte.
TEST_P(ReedSolomonKernel, ManyLossesAmongFewDataShards) {
    std::mt19937 rng(8);
    const std::size_t k = 40, m = 20, s = 100;
    const Bytes frame = random_frame(rng, k * s - 9);
    const Shards sh = cut(frame, s, m);
    std::vector<std::size_t> spread, with_parity_lost;
    for (std::size_t a = 0; a < m; ++a) spread.push_back(a * 2 + 1);
    for (std::size_t a = 0; a < 15; ++a) with_parity_lost.push_back(k - 1 - a);
    for (std::size_t j : {0u, 3u, 7u, 12u, 19u}) with_parity_lost.push_back(k + j);
    EXPECT_EQ(rebuild(sh, spread, s, frame.size()), frame);
    EXPECT_EQ(rebuild(sh, with_parity_lost, s, frame.size()), frame);
}

TEST_P(ReedSolomonKernel, TooManyLossesLeaveTheFrameIncomplete) {
    std::mt19937 rng(3);
    const std::size_t s = 16;
    const Bytes frame = random_frame(rng, 10 * s);
    const Shards sh = cut(frame, s, 2);
    EXPECT_EQ(rebuild(sh, {0, 4}, s, frame.size()), frame);
    EXPECT_EQ(rebuild(sh, {0, 4, 9}, s, frame.size()), std::nullopt);
    EXPECT_EQ(rebuild(sh, {0, 10, 11}, s, frame.size()), std::nullopt);
    // Without parity nothing can be rebuilt.
    const Shards bare = cut(frame, s, 0);
    EXPECT_EQ(rebuild(bare, {3}, s, frame.size()), std::nullopt);
}

TEST_P(ReedSolomonKernel, RebuiltShortLastShardHasAZeroTail) {
    std::mt19937 rng(4);
    const std::size_t s = 16;
    const Bytes frame = random_frame(rng, 3 * s + 5);
    const Shards sh = cut(frame, s, 2);
    std::vector<std::optional<Bytes>> data(sh.data.begin(), sh.data.end());
    std::vector<std::optional<Bytes>> parity(sh.parity.begin(), sh.parity.end());
    data[3].reset();
    ASSERT_TRUE(reconstruct(data, parity, s));
    ASSERT_EQ(data[3]->size(), s);
    EXPECT_TRUE(std::equal(frame.begin() + 3 * s, frame.end(), data[3]->begin()));
    EXPECT_TRUE(std::all_of(data[3]->begin() + 5, data[3]->end(), [](auto b) { return b == 0; }));
}

// Decoding matrices are kept per loss pattern: a pattern seen again, one among more patterns than
// are kept, or the same lost positions rebuilt from other parity shards all give the frame back.
TEST_P(ReedSolomonKernel, RepeatedAndInterleavedLossPatterns) {
    std::mt19937 rng(5);
    const std::size_t s = 300;
    const std::size_t k = 30;
    std::vector<Bytes> frames;
    std::vector<Shards> shards;
    for (int f = 0; f < 3; ++f) {
        frames.push_back(random_frame(rng, k * s - 11 * static_cast<std::size_t>(f)));
        shards.push_back(cut(frames.back(), s, 4));
    }
    std::vector<std::vector<std::size_t>> patterns;
    for (std::size_t p = 0; p < 3 * kept_loss_patterns; ++p) patterns.push_back({p, p + 12, 29 - p});
    patterns.push_back({3, 9, 30});   // parity 0 lost: rows 1..3 instead
    patterns.push_back({3, 9, 31});   // same lost data, other rows
    for (int round = 0; round < 3; ++round)
        for (std::size_t p = 0; p < patterns.size(); ++p)
            for (std::size_t f = 0; f < frames.size(); ++f)
                ASSERT_EQ(rebuild(shards[f], patterns[p], s, frames[f].size()), frames[f])
                    << "round " << round << " pattern " << p << " frame " << f;
}

// Encoders and decoders on several threads at once, sharing the cached tables and plans.
TEST_P(ReedSolomonKernel, ConcurrentUseAgrees) {
    std::mt19937 rng(6);
    const std::size_t s = 1146;
    std::vector<Bytes> frames;
    std::vector<Shards> shards;
    for (std::size_t k : {20u, 100u, 200u, 37u}) {
        frames.push_back(random_frame(rng, k * s - 3));
        shards.push_back(cut(frames.back(), s, std::max<std::size_t>(3, k / 10)));
    }
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 6; ++round) {
                const std::size_t f = (t + round) % frames.size();
                const Shards& sh = shards[f];
                std::vector<ByteView> views(sh.data.begin(), sh.data.end());
                if (encode(views, sh.parity.size(), s) != sh.parity) ++failures[t];
                const std::vector<std::size_t> lost{round, sh.data.size() - 1 - t, sh.data.size() + round % 2};
                if (rebuild(sh, lost, s, frames[f].size()) != frames[f]) ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ReedSolomon, KernelNamesAndChoice) {
    for (Kernel k : {Kernel::table, Kernel::avx2, Kernel::avx512, Kernel::gfni256, Kernel::gfni512})
        EXPECT_EQ(kernel_from_name(kernel_name(k)), k);
    EXPECT_EQ(kernel_from_name("gfni"), std::nullopt);
    EXPECT_EQ(kernel_from_name(""), std::nullopt);
    const auto supported = supported_kernels();
    ASSERT_FALSE(supported.empty());
    EXPECT_EQ(supported.front(), Kernel::table);  // the floor runs everywhere
    EXPECT_TRUE(kernel_supported(active_kernel()));
    const Kernel before = active_kernel();
    for (Kernel k : supported) {
        EXPECT_TRUE(use_kernel(k));
        EXPECT_EQ(active_kernel(), k);
    }
    for (Kernel k : {Kernel::avx2, Kernel::avx512, Kernel::gfni256, Kernel::gfni512})
        if (!kernel_supported(k)) {
            EXPECT_FALSE(use_kernel(k));
            EXPECT_NE(active_kernel(), k);
        }
    use_kernel(before);
}

TEST(ReedSolomon, MoreThan256ShardsNeverDecode) {
    std::vector<std::optional<Bytes>> data(250, Bytes(4, 1));
    std::vector<std::optional<Bytes>> parity(7, Bytes(4, 0));
    data[0].reset();
    EXPECT_FALSE(reconstruct(data, parity, 4));
    EXPECT_FALSE(data[0]);
}

}  // namespace
}  // namespace orbenvaile::transport::reed_solomon
