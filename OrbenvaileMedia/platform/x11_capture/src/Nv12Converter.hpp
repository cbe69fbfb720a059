// BGRX pictures (as X hands them out on a 24-bit TrueColor screen) converted to NV12, BT.709
// video range, into pooled buffers: at the screen's size by the shared conversion, scaled by
// libswscale.
#pragma once

#include <cstdint>
#include <memory>

#include "dispatch/PixelBuffer.hpp"

struct SwsContext;

namespace OrbenvaileMedia::x11 {

class Nv12Converter {
public:
    // Throws ScreenSourceError when libswscale refuses the sizes of a scaled conversion.
    Nv12Converter(int sourceWidth, int sourceHeight, int width, int height);
    ~Nv12Converter();
    Nv12Converter(const Nv12Converter&) = delete;
    Nv12Converter& operator=(const Nv12Converter&) = delete;

    int sourceWidth() const { return sourceWidth_; }
    int sourceHeight() const { return sourceHeight_; }
    int width() const { return pool_.width(); }
    int height() const { return pool_.height(); }

    dispatch::PixelBufferRef convert(const std::uint8_t* bgrx, int stride);

private:
    int sourceWidth_;
    int sourceHeight_;
    SwsContext* context_ = nullptr;
    dispatch::PixelBufferPool pool_;
};

}  // namespace OrbenvaileMedia::x11
