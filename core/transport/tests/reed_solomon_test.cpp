#include "orbenvaile/transport/reed_solomon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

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

// Whatever the inner loop, every byte is the field product.
TEST(ReedSolomon, MulAddGivesTheFieldProducts) {
    std::mt19937 rng(9);
    for (unsigned c = 0; c < 256; ++c)
        for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 100u}) {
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

TEST(ReedSolomon, OneByteFrameParity) {
    const Bytes frame{0x5A};
    const Shards sh = cut(frame, 1146, 2);
    ASSERT_EQ(sh.parity.size(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        ASSERT_EQ(sh.parity[j].size(), 1146u);
        EXPECT_EQ(sh.parity[j][0], slow_mul(0x5A, inverse(static_cast<std::uint8_t>(255 - j))));
        EXPECT_TRUE(std::all_of(sh.parity[j].begin() + 1, sh.parity[j].end(), [](auto b) { return b == 0; }));
    }
}

TEST(ReedSolomon, EncodeMatchesTheCauchyDefinition) {
    std::mt19937 rng(7);
    const std::size_t s = 33;
    const Bytes frame = random_frame(rng, 5 * s - 10);
    const Shards sh = cut(frame, s, 3);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t b = 0; b < s; ++b) {
            std::uint8_t want = 0;
            for (std::size_t i = 0; i < sh.data.size(); ++i)
                if (b < sh.data[i].size())
                    want ^= slow_mul(sh.data[i][b], inverse(static_cast<std::uint8_t>((255 - j) ^ i)));
            ASSERT_EQ(sh.parity[j][b], want) << j << "," << b;
        }
}

// Every pattern of up to m lost shards, for small k.
TEST(ReedSolomon, ExhaustiveLossPatterns) {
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
TEST(ReedSolomon, RandomLossPatternsLargeFrame) {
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

TEST(ReedSolomon, TooManyLossesLeaveTheFrameIncomplete) {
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

TEST(ReedSolomon, RebuiltShortLastShardHasAZeroTail) {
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

TEST(ReedSolomon, MoreThan256ShardsNeverDecode) {
    std::vector<std::optional<Bytes>> data(250, Bytes(4, 1));
    std::vector<std::optional<Bytes>> parity(7, Bytes(4, 0));
    data[0].reset();
    EXPECT_FALSE(reconstruct(data, parity, 4));
    EXPECT_FALSE(data[0]);
}

}  // namespace
}  // namespace orbenvaile::transport::reed_solomon
