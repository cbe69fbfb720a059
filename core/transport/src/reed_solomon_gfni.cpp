// GFNI kernels: a product by a constant is a linear map of the byte's bits, so one affine
// transform with the coefficient's 8x8 bit matrix multiplies a whole vector, whatever the field's
// polynomial.
#include "reed_solomon_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

namespace orbenvaile::transport::reed_solomon::detail {

namespace gfni512 {
namespace {

#define RS_TARGET __attribute__((target("avx512f,avx512bw,gfni")))

struct Ops {
    using Vec = __m512i;
    using Src = __m512i;
    using Coef = __m512i;
    static constexpr std::size_t width = 64;
    static constexpr std::size_t entry_size = 8;
    static constexpr std::size_t max_rows = 10;
    static constexpr std::size_t vectors(std::size_t g) { return g <= 4 ? 4 : 2; }

    static RS_TARGET Vec zero() { return _mm512_setzero_si512(); }
    static RS_TARGET Src source(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static RS_TARGET Coef coef(const std::uint8_t* e) {
        long long q;
        __builtin_memcpy(&q, e, sizeof q);
        __m512i c = _mm512_set1_epi64(q);
#if defined(__clang__)
        // Clang before 20 folds the broadcast into the instruction's memory operand and encodes
        // its displacement with the wrong scale, reading another coefficient; keep it in a register.
        __asm__("" : "+v"(c));
#endif
        return c;
    }
    static RS_TARGET Vec mul_add(Vec acc, Src x, Coef c) {
        return _mm512_xor_si512(acc, _mm512_gf2p8affine_epi64_epi8(x, c, 0));
    }
    static constexpr bool coefs_first(std::size_t) { return false; }
    static constexpr bool column_pairs = true;
    static RS_TARGET Vec mul_add2(Vec acc, Src x, Coef c, Src y, Coef d) {
        return _mm512_ternarylogic_epi64(acc, _mm512_gf2p8affine_epi64_epi8(x, c, 0),
                                         _mm512_gf2p8affine_epi64_epi8(y, d, 0), 0x96);
    }
    static RS_TARGET void store(std::uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
};

}  // namespace

#include "reed_solomon_dot.inc"

}  // namespace gfni512

namespace gfni256 {
namespace {

#undef RS_TARGET
#define RS_TARGET __attribute__((target("avx2,gfni")))

struct Ops {
    using Vec = __m256i;
    using Src = __m256i;
    using Coef = __m256i;
    static constexpr std::size_t width = 32;
    static constexpr std::size_t entry_size = 8;
    static constexpr std::size_t max_rows = 6;
    static constexpr std::size_t vectors(std::size_t g) { return g <= 2 ? 4 : 2; }

    static RS_TARGET Vec zero() { return _mm256_setzero_si256(); }
    static RS_TARGET Src source(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static RS_TARGET Coef coef(const std::uint8_t* e) {
        long long q;
        __builtin_memcpy(&q, e, sizeof q);
        return _mm256_set1_epi64x(q);
    }
    static RS_TARGET Vec mul_add(Vec acc, Src x, Coef c) {
        return _mm256_xor_si256(acc, _mm256_gf2p8affine_epi64_epi8(x, c, 0));
    }
    static constexpr bool coefs_first(std::size_t) { return false; }
    static constexpr bool column_pairs = false;
    static Vec mul_add2(Vec, Src, Coef, Src, Coef);
    static RS_TARGET void store(std::uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

}  // namespace

#include "reed_solomon_dot.inc"

#undef RS_TARGET

}  // namespace gfni256

}  // namespace orbenvaile::transport::reed_solomon::detail

#endif
