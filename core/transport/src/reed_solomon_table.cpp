// The portable kernel: one product-table row per coefficient, one look-up and one XOR per byte.
#include <cstring>

#include "reed_solomon_kernels.hpp"

namespace orbenvaile::transport::reed_solomon::detail::table {

namespace {

void mul_add_row(const std::uint8_t* row, const std::uint8_t* src, std::uint8_t* out, std::size_t n) {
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

}  // namespace

void dot(const std::uint8_t* coefs, std::size_t col_stride, std::size_t rows, std::size_t cols,
               const std::uint8_t* const* src, std::uint8_t* const* dst, std::size_t len) {
    const auto& mul = tables().mul;
    for (std::size_t r = 0; r < rows; ++r) {
        if (len > 0) std::memset(dst[r], 0, len);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::uint8_t k = coefs[c * col_stride + r];
            if (k != 0) mul_add_row(mul[k].data(), src[c], dst[r], len);
        }
    }
}

}  // namespace orbenvaile::transport::reed_solomon::detail::table
