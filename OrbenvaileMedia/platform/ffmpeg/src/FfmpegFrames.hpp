// Picture conversions at the FFmpeg edge: NV12 pixel buffers to and from AVFrames.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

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

// Lends pictures' planes to an encoder's input frame without allocating per frame: each block of
// memory the pictures come from (a pool's few) gets one buffer reference, made once and lent again
// whenever the encoder has let go of it.
class PictureHold {
public:
    PictureHold() = default;
    ~PictureHold();
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;

    // Puts the picture's planes into the empty `frame`, kept alive by this; false on failure.
    bool lend(const dispatch::PixelBufferRef& picture, AVFrame& frame);
    // Once the frame has been sent: takes the lent references out of `frame` and unreferences
    // it. A picture the encoder holds no reference to goes now; one it kept stays until the
    // encoder lets go.
    void giveBack(AVFrame& frame);

private:
    struct Held;
    static void release(void* opaque, std::uint8_t*);
    struct Entry {
        const std::uint8_t* begin = nullptr;
        std::size_t size = 0;
        AVBufferRef* buffer = nullptr;  // ours; the encoder's references are its own
        Held* held = nullptr;           // freed with the buffer
    };
    AVBufferRef* lendSpan(const dispatch::PixelBufferRef& picture, std::uint8_t* begin, std::size_t size);

    std::vector<Entry> entries_;  // most recently lent last
};

// Packet room for an encoder from a pool, so a packet costs one buffer reference instead of
// libavcodec's three blocks. Packets larger than a picture's raw size take the default way.
class PacketPool {
public:
    PacketPool() = default;
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // Before the context opens: its packets come from a pool for its picture size (a pool of
    // another size goes, once its packets have).
    void attach(AVCodecContext& context);

private:
    static int packetBuffer(AVCodecContext* context, AVPacket* packet, int flags);

    AVBufferPool* pool_ = nullptr;
    std::size_t size_ = 0;
};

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
