// Nibble-table kernels: c * x = lo[x & 15] ^ hi[x >> 4], each 16-entry table held in a register and
// looked up 32 or 64 bytes at a time with a byte shuffle.
#include "reed_solomon_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orbenvaile::transport::reed_solomon::detail {

namespace avx512 {
namespace {

#define RS_TARGET __attribute__((target("avx512f,avx512bw")))

struct Ops {
    using Vec = __m512i;
    struct Src {
        __m512i lo, hi;
    };
    using Coef = Src;
    static constexpr std::size_t width = 64;
    static constexpr std::size_t entry_size = 32;
    static constexpr std::size_t max_rows = 10;
    static constexpr std::size_t vectors(std::size_t g) { return g <= 4 ? 4 : 2; }

    static RS_TARGET Vec zero() { return _mm512_setzero_si512(); }
    // The zero-masked forms of the shift and the broadcast: GCC 12 warns about the undefined
    // vector the unmasked ones start from (-Wmaybe-uninitialized), and an all-ones mask is free.
    static constexpr __mmask8 all8 = 0xFF;
    static constexpr __mmask16 all16 = 0xFFFF;

    static RS_TARGET Src source(const std::uint8_t* p) {
        const __m512i x = _mm512_loadu_si512(p);
        const __m512i mask = _mm512_set1_epi8(0x0F);
        return {_mm512_and_si512(x, mask), _mm512_and_si512(_mm512_maskz_srli_epi64(all8, x, 4), mask)};
    }
    static RS_TARGET Coef coef(const std::uint8_t* e) {
        return {_mm512_maskz_broadcast_i32x4(all16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e))),
                _mm512_maskz_broadcast_i32x4(all16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 16)))};
    }
    static RS_TARGET Vec mul_add(Vec acc, const Src& x, const Coef& c) {
        return _mm512_ternarylogic_epi64(acc, _mm512_shuffle_epi8(c.lo, x.lo), _mm512_shuffle_epi8(c.hi, x.hi), 0x96);
    }
    static constexpr bool coefs_first(std::size_t) { return false; }
    static constexpr bool column_pairs = false;
    static Vec mul_add2(Vec, const Src&, const Coef&, const Src&, const Coef&);
    static RS_TARGET void store(std::uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
};

}  // namespace

#include "reed_solomon_dot.inc"

}  // namespace avx512

namespace avx2 {
namespace {

#undef RS_TARGET
#define RS_TARGET __attribute__((target("avx2")))

// The nibble products of every coefficient. This kernel takes the coefficients as bytes and looks
// their tables up here, each 16-byte table broadcast to both lanes as it is loaded (a load alone,
// no shuffle port): 8 KiB, which stay in L1 beside the sources however large the matrix, and
// leave it room when a second thread shares the core (measured faster than a doubled 16 KiB table).
struct NibbleProducts {
    std::uint8_t t[256][32];  // c * x for x = 0..15, then c * (x << 4)
};
constexpr std::uint8_t field_product(unsigned a, unsigned b) {
    unsigned p = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) p ^= a;
        a <<= 1;
        if (a & 0x100) a ^= 0x11D;
    }
    return static_cast<std::uint8_t>(p);
}
constexpr NibbleProducts make_nibble_products() {
    NibbleProducts n{};
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned x = 0; x < 16; ++x) {
            n.t[c][x] = field_product(c, x);
            n.t[c][16 + x] = field_product(c, x << 4);
        }
    return n;
}
alignas(64) constexpr NibbleProducts nibble_products = make_nibble_products();

struct Ops {
    using Vec = __m256i;
    struct Src {
        __m256i lo, hi;
    };
    using Coef = Src;
    static constexpr std::size_t width = 32;
    static constexpr std::size_t entry_size = 1;
    static constexpr std::size_t max_rows = 4;
    static constexpr std::size_t vectors(std::size_t g) { return g <= 2 ? 4 : 2; }

    static RS_TARGET Vec zero() { return _mm256_setzero_si256(); }
    static RS_TARGET Src source(const std::uint8_t* p) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i mask = _mm256_set1_epi8(0x0F);
        return {_mm256_and_si256(x, mask), _mm256_and_si256(_mm256_srli_epi64(x, 4), mask)};
    }
    static RS_TARGET Coef coef(const std::uint8_t* e) {
        const std::uint8_t* t = nibble_products.t[*e];
        return {_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t))),
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)))};
    }
    static RS_TARGET Vec mul_add(Vec acc, const Src& x, const Coef& c) {
        // Each half goes straight into the accumulator, so one temporary is enough and the
        // register groups fit without spilling; the empty asm keeps GCC from pairing the halves first.
        __m256i a = _mm256_xor_si256(acc, _mm256_shuffle_epi8(c.lo, x.lo));
        __asm__("" : "+x"(a));
        return _mm256_xor_si256(a, _mm256_shuffle_epi8(c.hi, x.hi));
    }
    static constexpr bool coefs_first(std::size_t g) { return g <= 2; }
    static constexpr bool column_pairs = false;
    static Vec mul_add2(Vec, const Src&, const Coef&, const Src&, const Coef&);
    static RS_TARGET void store(std::uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

}  // namespace

#include "reed_solomon_dot.inc"

#undef RS_TARGET

}  // namespace avx2

}  // namespace orbenvaile::transport::reed_solomon::detail

#endif
