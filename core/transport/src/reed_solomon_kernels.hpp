// The inner loops of the erasure code, one per instruction set. Every kernel computes the same
// thing: a matrix of field coefficients applied to a set of equally long source buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orbenvaile/transport/reed_solomon.hpp"

namespace orbenvaile::transport::reed_solomon::detail {

// How a kernel wants each coefficient prepared, so that the per-byte work needs no look-up of c.
enum class Entry : std::uint8_t {
    byte,     // the coefficient itself (1 byte)
    affine,   // the 8x8 bit matrix of x -> c * x, as an affine-transform operand (8 bytes)
    nibbles,  // the products of c with 0..15 and with 0x00..0xF0 (16 + 16 bytes)
};

constexpr std::size_t entry_size(Entry e) { return e == Entry::byte ? 1 : e == Entry::affine ? 8 : 32; }

// The prepared forms of all 256 coefficients: that of c at c * entry_size(e).
const std::uint8_t* entries(Entry e);

// dst[r][0..len) = XOR over c of coef(c, r) * src[c][0..len), for r < rows and c < cols, where
// coef(c, r) is the prepared entry at coefs + (c * col_stride + r) * entry size. Rows and cols are
// at most 256 (cols may be 0). Destinations are overwritten, must not overlap any source, and are
// written in whole.
using DotSig = void(const std::uint8_t* coefs, std::size_t col_stride, std::size_t rows, std::size_t cols,
                    const std::uint8_t* const* src, std::uint8_t* const* dst, std::size_t len);
using DotFn = DotSig*;

struct KernelImpl {
    Kernel id;
    Entry entry;
    DotFn dot;
};

// Each kernel's entry point; the vector ones may be called only where the processor runs them.
namespace table {
DotSig dot;
}
#if defined(__x86_64__)
namespace avx2 {
DotSig dot;
}
namespace avx512 {
DotSig dot;
}
namespace gfni256 {
DotSig dot;
}
namespace gfni512 {
DotSig dot;
}
#endif

}  // namespace orbenvaile::transport::reed_solomon::detail
