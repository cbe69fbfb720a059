// Picture conversions at the FFmpeg edge: NV12 pixel buffers to and from AVFrames.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia::ffmpeg {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// An NV12 AVFrame that shares the buffer's memory and keeps the buffer alive; none on failure.
FramePtr wrapNV12(const dispatch::PixelBufferRef& picture);
// The same into an existing, empty frame, so a steady stream reuses one; false on failure. Planes
// of one block (as pools make them) share one reference.
bool wrapNV12(const dispatch::PixelBufferRef& picture, AVFrame& frame);

// Converts with libswscale, keeping one context for a run of equal formats and sizes.
class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // NV12 into a planar 4:2:0 frame of the same size (made writable here); false on failure.
    bool toYuv420p(const dispatch::PixelBuffer& picture, AVFrame& out);
    // A decoded frame as an NV12 buffer; none on failure. An NV12 frame is handed over as it is,
    // and a planar 4:2:0 one keeps its luma plane, only its chroma is interleaved into a pooled
    // plane; the buffer holds a reference to the decoder's frame. Other formats are converted.
    dispatch::PixelBufferRef toNV12(const AVFrame& frame);

private:
    dispatch::PixelBufferRef converted(const AVFrame& frame);

    SwsContext* context_ = nullptr;
    std::unique_ptr<dispatch::PixelBufferPool> pool_;
    std::unique_ptr<dispatch::PixelBufferPool> chromaPool_;  // the luma planes of its buffers hold chroma
};

}  // namespace OrbenvaileMedia::ffmpeg
