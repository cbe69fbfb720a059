#include "FfmpegFrames.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "OrbenvaileMedia/Nv12Conversion.hpp"

namespace OrbenvaileMedia::ffmpeg {
namespace {

void releasePicture(void* opaque, std::uint8_t*) { delete static_cast<dispatch::PixelBufferRef*>(opaque); }

AVBufferRef* holdPlane(const dispatch::PixelBufferRef& picture, std::uint8_t* data, std::size_t size) {
    auto* hold = new dispatch::PixelBufferRef(picture);
    AVBufferRef* buf = av_buffer_create(data, size, releasePicture, hold, AV_BUFFER_FLAG_READONLY);
    if (!buf) delete hold;
    return buf;
}

// Points `frame` at the picture's NV12 planes, each block of memory kept by one reference from
// `hold` (picture, first byte, size): one for both planes when they lie in one block.
template <typename Hold>
bool fillNV12(const dispatch::PixelBufferRef& picture, AVFrame& frame, Hold&& hold) {
    frame.format = AV_PIX_FMT_NV12;
    frame.width = picture->width();
    frame.height = picture->height();
    frame.data[0] = picture->luma();
    frame.linesize[0] = picture->lumaStride();
    frame.data[1] = picture->chroma();
    frame.linesize[1] = picture->chromaStride();
    const std::size_t lumaSize = static_cast<std::size_t>(picture->lumaStride()) * picture->height();
    const std::size_t chromaSize = static_cast<std::size_t>(picture->chromaStride()) * picture->chromaHeight();
    if (picture->chroma() >= picture->luma() + lumaSize) {
        const auto span = static_cast<std::size_t>(picture->chroma() - picture->luma()) + chromaSize;
        frame.buf[0] = hold(picture, picture->luma(), span);
        return frame.buf[0] != nullptr;
    }
    frame.buf[0] = hold(picture, picture->luma(), lumaSize);
    frame.buf[1] = hold(picture, picture->chroma(), chromaSize);
    return frame.buf[0] && frame.buf[1];
}

}  // namespace

bool wrapNV12(const dispatch::PixelBufferRef& picture, AVFrame& frame) {
    return fillNV12(picture, frame, holdPlane);
}

FramePtr wrapNV12(const dispatch::PixelBufferRef& picture) {
    FramePtr frame(av_frame_alloc());
    if (!frame || !wrapNV12(picture, *frame)) return nullptr;
    return frame;
}

struct PictureHold::Held {
    dispatch::PixelBufferRef picture;
};

namespace {

// Blocks with a reference made for them; a pool cycles through fewer.
constexpr std::size_t kHeldBlocks = 12;

}  // namespace

PictureHold::~PictureHold() {
    // The encoder's own references, if any, keep their pictures until it lets go.
    for (auto& e : entries_) av_buffer_unref(&e.buffer);
}

AVBufferRef* PictureHold::lendSpan(const dispatch::PixelBufferRef& picture, std::uint8_t* begin, std::size_t size) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->begin != begin || it->size != size) continue;
        if (av_buffer_get_ref_count(it->buffer) != 1) break;  // still the encoder's: not lent twice
        Entry e = *it;
        entries_.erase(it);
        e.held->picture = picture;
        entries_.push_back(e);
        return e.buffer;
    }
    if (entries_.size() >= kHeldBlocks) {
        av_buffer_unref(&entries_.front().buffer);
        entries_.erase(entries_.begin());
    }
    Entry e;
    e.held = new Held{picture};
    e.buffer = av_buffer_create(begin, size, &PictureHold::release, e.held, AV_BUFFER_FLAG_READONLY);
    if (!e.buffer) {
        delete e.held;
        return nullptr;
    }
    e.begin = begin;
    e.size = size;
    if (entries_.capacity() == 0) entries_.reserve(kHeldBlocks);
    entries_.push_back(e);
    return e.buffer;
}

bool PictureHold::lend(const dispatch::PixelBufferRef& picture, AVFrame& frame) {
    return fillNV12(picture, frame, [this](const dispatch::PixelBufferRef& p, std::uint8_t* begin, std::size_t size) {
        return lendSpan(p, begin, size);
    });
}

void PictureHold::giveBack(AVFrame& frame) {
    // The references in the frame are ours and stay with their entries.
    frame.buf[0] = nullptr;
    frame.buf[1] = nullptr;
    av_frame_unref(&frame);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->held->picture) {
            ++it;
        } else if (av_buffer_get_ref_count(it->buffer) == 1) {
            it->held->picture.reset();
            ++it;
        } else {
            // The encoder kept a reference: the picture goes with it, and the block gets a new one.
            av_buffer_unref(&it->buffer);
            it = entries_.erase(it);
        }
    }
}

void PictureHold::release(void* opaque, std::uint8_t*) { delete static_cast<Held*>(opaque); }

PacketPool::~PacketPool() { av_buffer_pool_uninit(&pool_); }

void PacketPool::attach(AVCodecContext& context) {
    const std::size_t size = static_cast<std::size_t>(context.width) * static_cast<std::size_t>(context.height) * 3 / 2 +
                             AV_INPUT_BUFFER_PADDING_SIZE;
    if (size != size_) {
        av_buffer_pool_uninit(&pool_);  // freed once its last packet goes
        pool_ = av_buffer_pool_init(size, nullptr);
        size_ = pool_ ? size : 0;
    }
    context.opaque = this;
    context.get_encode_buffer = &PacketPool::packetBuffer;
}

int PacketPool::packetBuffer(AVCodecContext* context, AVPacket* packet, int flags) {
    const auto* self = static_cast<const PacketPool*>(context->opaque);
    if (!self || !self->pool_ || packet->size < 0 ||
        static_cast<std::size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE > self->size_)
        return avcodec_default_get_encode_buffer(context, packet, flags);
    packet->buf = av_buffer_pool_get(self->pool_);
    if (!packet->buf) return AVERROR(ENOMEM);
    packet->data = packet->buf->data;
    std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
}

FrameConverter::~FrameConverter() { sws_freeContext(context_); }

bool FrameConverter::toYuv420p(const dispatch::PixelBuffer& picture, AVFrame& out) {
    const int w = picture.width();
    const int h = picture.height();
    if (!out.buf[0] || out.width != w || out.height != h) {
        av_frame_unref(&out);
        out.format = AV_PIX_FMT_YUV420P;
        out.width = w;
        out.height = h;
        if (av_frame_get_buffer(&out, 0) < 0) return false;
    }
    if (av_frame_make_writable(&out) < 0) return false;
    context_ = sws_getCachedContext(context_, w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                    nullptr, nullptr);
    if (!context_) return false;
    const std::uint8_t* src[4] = {picture.luma(), picture.chroma(), nullptr, nullptr};
    const int srcStride[4] = {picture.lumaStride(), picture.chromaStride(), 0, 0};
    return sws_scale(context_, src, srcStride, 0, h, out.data, out.linesize) == h;
}

namespace {

// What a handed-over picture keeps alive: the decoder's frame and, for planar frames, the block
// its chroma was interleaved into.
struct HeldFrame {
    explicit HeldFrame(const AVFrame& frame) : frame(av_frame_clone(&frame)) {}
    FramePtr frame;
    dispatch::PixelBufferRef chroma;
};

}  // namespace

dispatch::PixelBufferRef FrameConverter::toNV12(const AVFrame& frame) {
    const int w = frame.width;
    const int h = frame.height;
    if (w <= 0 || h <= 0) return nullptr;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // Full-range decoder formats are taken as the video range the stream declares.
    const bool planar = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    if (!planar && format != AV_PIX_FMT_NV12) return converted(frame);
    auto held = std::make_shared<HeldFrame>(frame);
    if (!held->frame) return nullptr;
    const AVFrame& f = *held->frame;
    dispatch::PixelBuffer::Plane chroma{f.data[1], f.linesize[1]};
    if (planar) {
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        if (!chromaPool_ || chromaPool_->width() != 2 * cw || chromaPool_->height() != ch) {
            try {
                chromaPool_ = std::make_unique<dispatch::PixelBufferPool>(2 * cw, ch);
            } catch (const std::exception&) {
                return nullptr;
            }
        }
        held->chroma = chromaPool_->take();
        chroma = {held->chroma->luma(), held->chroma->lumaStride()};
        interleaveChroma(f.data[1], f.linesize[1], f.data[2], f.linesize[2], chroma.data, chroma.stride, cw, ch);
    }
    const dispatch::PixelBuffer::Plane luma{f.data[0], f.linesize[0]};
    return std::make_shared<dispatch::PixelBuffer>(w, h, luma, chroma, std::move(held));
}

dispatch::PixelBufferRef FrameConverter::converted(const AVFrame& frame) {
    const int w = frame.width;
    const int h = frame.height;
    if (w <= 0 || h <= 0) return nullptr;
    if (!pool_ || pool_->width() != w || pool_->height() != h) {
        try {
            pool_ = std::make_unique<dispatch::PixelBufferPool>(w, h);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    const auto format = static_cast<AVPixelFormat>(frame.format);
    context_ = sws_getCachedContext(context_, w, h, format, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    if (!context_) return nullptr;
    auto out = pool_->take();
    std::uint8_t* dst[4] = {out->luma(), out->chroma(), nullptr, nullptr};
    const int dstStride[4] = {out->lumaStride(), out->chromaStride(), 0, 0};
    if (sws_scale(context_, frame.data, frame.linesize, 0, h, dst, dstStride) != h) return nullptr;
    return out;
}

}  // namespace OrbenvaileMedia::ffmpeg
