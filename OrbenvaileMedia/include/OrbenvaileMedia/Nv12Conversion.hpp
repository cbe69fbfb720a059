// Pixels into NV12. Captured screen pixels to the pictures the encoder takes: BGRX (blue first in
// memory, the fourth byte ignored), as X and PipeWire hand out 32-bit pixels, to NV12 in BT.709
// video range, at the same size. Every capture source converts through here.
//
// Chroma is the average of each horizontal pair of the second row of each pair of rows (the last
// row, and a lone last column, stand for themselves), the sampling the capture path has always
// had, so pictures keep their colours and sharpness to within one step of 8 bits.
#pragma once

#include <cstdint>

#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

// Fills `out` (its size is the picture's) from `bgrx`, whose rows are `stride` bytes apart.
void convertBgrxToNv12(const std::uint8_t* bgrx, int stride, dispatch::PixelBuffer& out);

// Interleaves planar Cb and Cr (`width` x `height` samples each) into NV12's chroma plane.
void interleaveChroma(const std::uint8_t* cb, int cbStride, const std::uint8_t* cr, int crStride, std::uint8_t* chroma,
                      int chromaStride, int width, int height);

}  // namespace OrbenvaileMedia
