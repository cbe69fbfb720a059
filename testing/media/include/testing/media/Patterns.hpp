// Generated NV12 pictures for tests and benchmarks.
#pragma once

#include <cstdint>

#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMediaTesting {

// A picture with smooth gradients and a few shapes that move with `frame`, the kind of content
// an encoder can compress well: the same (width, height, frame) always gives the same picture.
void fillMoving(dispatch::PixelBuffer& picture, int frame);
dispatch::PixelBufferRef movingPicture(int width, int height, int frame);

// A busy desktop: windows full of small dark-on-light and light-on-dark glyph strokes, like
// pages of text, beside a textured picture; the kind of content that makes an encoder's
// keyframes large. The same (width, height) always gives the same picture.
dispatch::PixelBufferRef screenPicture(int width, int height);

// A picture whose luma encodes its position: the left third, the centre and the right third of
// the width get the luma values 40, 128 and 220, with a flat grey chroma.
dispatch::PixelBufferRef thirdsPicture(int width, int height);

// Luma PSNR in dB between two pictures of one size (99 when identical).
double lumaPsnr(const dispatch::PixelBuffer& a, const dispatch::PixelBuffer& b);

}  // namespace OrbenvaileMediaTesting
