#include "orbenvaile/transport/reed_solomon.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orbenvaile::transport::reed_solomon {

namespace {

Tables build_tables() {
    Tables t{};
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<std::uint8_t>(x);
        t.exp[i + 255] = static_cast<std::uint8_t>(x);
        t.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    // Entries 510 and 511 are never reached by log sums (at most 254 + 254); keep them defined.
    t.exp[510] = t.exp[0];
    t.exp[511] = t.exp[1];
    for (unsigned a = 1; a < 256; ++a)
        for (unsigned b = 1; b < 256; ++b) t.mul[a][b] = t.exp[t.log[a] + t.log[b]];
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned n = 0; n < 16; ++n) {
            t.lo[a][n] = t.mul[a][n];
            t.hi[a][n] = t.mul[a][n << 4];
        }
    return t;
}

// The r x r inverse of `a` by Gauss-Jordan elimination, or nothing when `a` is singular.
std::optional<std::vector<std::uint8_t>> invert(std::vector<std::uint8_t> a, std::size_t r) {
    const auto& mul = tables().mul;
    std::vector<std::uint8_t> inv(r * r, 0);
    for (std::size_t i = 0; i < r; ++i) inv[i * r + i] = 1;
    for (std::size_t p = 0; p < r; ++p) {
        std::size_t pivot = p;
        while (pivot < r && a[pivot * r + p] == 0) ++pivot;
        if (pivot == r) return std::nullopt;
        if (pivot != p) {
            std::swap_ranges(a.begin() + pivot * r, a.begin() + pivot * r + r, a.begin() + p * r);
            std::swap_ranges(inv.begin() + pivot * r, inv.begin() + pivot * r + r, inv.begin() + p * r);
        }
        const std::uint8_t f = inverse(a[p * r + p]);
        for (std::size_t c = 0; c < r; ++c) {
            a[p * r + c] = mul[f][a[p * r + c]];
            inv[p * r + c] = mul[f][inv[p * r + c]];
        }
        for (std::size_t row = 0; row < r; ++row) {
            const std::uint8_t e = a[row * r + p];
            if (row == p || e == 0) continue;
            for (std::size_t c = 0; c < r; ++c) {
                a[row * r + c] ^= mul[e][a[p * r + c]];
                inv[row * r + c] ^= mul[e][inv[p * r + c]];
            }
        }
    }
    return inv;
}

void mul_add_rows(const std::uint8_t* row, const std::uint8_t* src, std::uint8_t* out, std::size_t n) {
    std::size_t b = 0;
    for (; b + 8 <= n; b += 8) {
        out[b] ^= row[src[b]];
        out[b + 1] ^= row[src[b + 1]];
        out[b + 2] ^= row[src[b + 2]];
        out[b + 3] ^= row[src[b + 3]];
        out[b + 4] ^= row[src[b + 4]];
        out[b + 5] ^= row[src[b + 5]];
        out[b + 6] ^= row[src[b + 6]];
        out[b + 7] ^= row[src[b + 7]];
    }
    for (; b < n; ++b) out[b] ^= row[src[b]];
}

#if defined(__x86_64__)
// 32 products at a time from the two 16-entry nibble tables of the coefficient; the tail goes
// through the full row. Gives exactly the table's bytes.
__attribute__((target("avx2"))) void mul_add_avx2(std::uint8_t c, const std::uint8_t* src, std::uint8_t* out,
                                                  std::size_t n) {
    const Tables& t = tables();
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.lo[c].data())));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.hi[c].data())));
    const __m256i mask = _mm256_set1_epi8(0x0F);
    std::size_t b = 0;
    for (; b + 32 <= n; b += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b));
        const __m256i low = _mm256_shuffle_epi8(lo, _mm256_and_si256(x, mask));
        const __m256i high = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(x, 4), mask));
        __m256i* dst = reinterpret_cast<__m256i*>(out + b);
        _mm256_storeu_si256(dst, _mm256_xor_si256(_mm256_loadu_si256(dst), _mm256_xor_si256(low, high)));
    }
    mul_add_rows(t.mul[c].data(), src + b, out + b, n - b);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

const Tables& tables() {
    static const Tables t = build_tables();
    return t;
}

std::uint8_t inverse(std::uint8_t x) {
    assert(x != 0 && "0 has no inverse in GF(256)");
    const Tables& t = tables();
    return t.exp[255 - t.log[x]];
}

std::uint8_t coefficient(std::size_t parity_index, std::size_t data_index) {
    assert(parity_index + data_index < max_total_shards && "too many shards for GF(256)");
    return inverse(static_cast<std::uint8_t>((255 - parity_index) ^ data_index));
}

std::size_t data_shard_count(std::uint64_t frame_length, std::uint64_t s) {
    assert(s > 0);
    const std::uint64_t k = frame_length / s + (frame_length % s != 0 ? 1 : 0);
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, k));
}

std::size_t parity_count(std::size_t k, const TransportSettings& settings) {
    if (settings.fec_percent == 0 || k > settings.max_protected_shards) return 0;
    const std::uint64_t product = static_cast<std::uint64_t>(k) * settings.fec_percent;
    const std::uint64_t wanted =
        std::max<std::uint64_t>(settings.min_parity, product / 100 + (product % 100 != 0 ? 1 : 0));
    const std::uint64_t room = k > max_total_shards ? 0 : max_total_shards - k;
    return static_cast<std::size_t>(std::min(room, wanted));
}

void mul_add(std::uint8_t c, ByteView in, std::uint8_t* out) {
    if (c == 0) return;
    const std::size_t n = in.size();
    const std::uint8_t* src = in.data();
    if (c == 1) {
        for (std::size_t b = 0; b < n; ++b) out[b] ^= src[b];
        return;
    }
#if defined(__x86_64__)
    if (has_avx2) return mul_add_avx2(c, src, out, n);
#endif
    mul_add_rows(tables().mul[c].data(), src, out, n);
}

std::vector<Bytes> encode(std::span<const ByteView> data, std::size_t m, std::size_t s) {
    if (m == 0) return {};
    assert(data.size() + m <= max_total_shards && "too many shards for GF(256)");
    std::vector<Bytes> parity(m, Bytes(s, 0));
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < data.size(); ++i)
            mul_add(coefficient(j, i), data[i].first(std::min(data[i].size(), s)), parity[j].data());
    return parity;
}

bool reconstruct(std::span<std::optional<Bytes>> data, std::span<const std::optional<Bytes>> parity,
                 std::size_t s) {
    const std::size_t k = data.size();
    const std::size_t m = parity.size();
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < k; ++i)
        if (!data[i]) missing.push_back(i);
    if (missing.empty()) return true;
    std::vector<std::size_t> rows;
    for (std::size_t j = 0; j < m; ++j)
        if (parity[j]) rows.push_back(j);
    if (m == 0 || (k - missing.size()) + rows.size() < k) return false;
    if (k + m > max_total_shards) return false;
    const std::size_t r = missing.size();
    rows.resize(r);

    // Syndromes: each chosen parity shard less the contribution of the data shards present.
    std::vector<Bytes> syndromes(r);
    for (std::size_t a = 0; a < r; ++a) {
        const Bytes& p = *parity[rows[a]];
        Bytes& syn = syndromes[a];
        syn.assign(s, 0);
        std::memcpy(syn.data(), p.data(), std::min(p.size(), s));
        for (std::size_t i = 0; i < k; ++i) {
            if (!data[i]) continue;
            const Bytes& d = *data[i];
            mul_add(coefficient(rows[a], i), ByteView(d.data(), std::min(d.size(), s)), syn.data());
        }
    }

    std::vector<std::uint8_t> matrix(r * r);
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) matrix[a * r + b] = coefficient(rows[a], missing[b]);
    const auto inv = invert(std::move(matrix), r);
    if (!inv) return false;

    std::vector<Bytes> rebuilt(r, Bytes(s, 0));
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = 0; b < r; ++b) mul_add((*inv)[a * r + b], syndromes[b], rebuilt[a].data());
    for (std::size_t a = 0; a < r; ++a) data[missing[a]] = std::move(rebuilt[a]);
    return true;
}

}  // namespace orbenvaile::transport::reed_solomon
