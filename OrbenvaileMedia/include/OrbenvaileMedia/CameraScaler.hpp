// Cuts the centre of a picture to the destination's aspect ratio and scales it to the
// destination size, into buffers from a pool (NV12 in and out).
#pragma once

#include "dispatch/PixelBuffer.hpp"

struct SwsContext;

namespace OrbenvaileMedia {

class CameraScaler {
public:
    // Throws std::invalid_argument for a size the pool refuses.
    CameraScaler(int width, int height);
    ~CameraScaler();
    CameraScaler(const CameraScaler&) = delete;
    CameraScaler& operator=(const CameraScaler&) = delete;

    int width() const { return pool_.width(); }
    int height() const { return pool_.height(); }

    // None when the picture cannot be scaled. One thread at a time.
    dispatch::PixelBufferRef scaled(const dispatch::PixelBuffer& source);

private:
    dispatch::PixelBufferPool pool_;
    SwsContext* context_ = nullptr;
};

}  // namespace OrbenvaileMedia
