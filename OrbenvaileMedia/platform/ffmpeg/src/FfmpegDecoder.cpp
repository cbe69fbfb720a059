#include "FfmpegDecoder.hpp"

#include <cstring>
#include <thread>

#include "OrbenvaileMedia/AnnexB.hpp"

namespace OrbenvaileMedia::ffmpeg {

FfmpegDecoder::FfmpegDecoder(VideoCodec codec, const FfmpegOptions& options)
    : codec_(codec), options_(options), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

FfmpegDecoder::~FfmpegDecoder() {
    discard();
    av_packet_free(&packet_);
}

bool FfmpegDecoder::hasSession() const { return context_ != nullptr; }

std::int32_t FfmpegDecoder::configure(const std::vector<Data>& parameterSets) {
    discard();
    if (!packet_ || !frame_) return AVERROR(ENOMEM);
    const AVCodec* codec = avcodec_find_decoder(codec_ == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return AVERROR(ENOMEM);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Slice threads only: frame threads would hold pictures back.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count =
        decodeThreads(codec_, options_.threads, std::thread::hardware_concurrency(), options_.threadedHevcDecoding);
    const int status = avcodec_open2(c, codec, nullptr);
    if (status < 0) {
        avcodec_free_context(&c);
        return status;
    }
    context_ = c;
    inBand_ = parameterSets;
    return 0;
}

bool FfmpegDecoder::canAccept(const std::vector<Data>& parameterSets) {
    // FFmpeg's decoders take new parameter sets in-band, size changes included.
    if (!context_) return false;
    inBand_ = parameterSets;
    return true;
}

std::int32_t FfmpegDecoder::decode(ByteView lengthPrefixed, Completion completion) {
    if (!context_) return AVERROR(EINVAL);
    auto units = AnnexB::unitsFromLengthPrefixed(lengthPrefixed, 4);
    if (!units) return AVERROR_INVALIDDATA;
    std::vector<Data> all = inBand_;
    all.insert(all.end(), units->begin(), units->end());
    const Data bytes = AnnexB::join(all);

    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(bytes.size())) < 0) return AVERROR(ENOMEM);
    std::memcpy(packet_->data, bytes.data(), bytes.size());
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) return sent;
    inBand_.clear();

    // One picture per frame in: the first that comes out is this frame's. A frame that gives none
    // still completes, as a failure.
    dispatch::PixelBufferRef picture;
    int status = 0;
    for (;;) {
        const int got = avcodec_receive_frame(context_, frame_.get());
        if (got == AVERROR(EAGAIN)) break;
        if (got < 0) {
            status = got;
            break;
        }
        if (!picture) {
            picture = converter_.toNV12(*frame_);
            if (!picture) status = AVERROR(ENOMEM);
        }
        av_frame_unref(frame_.get());
    }
    if (!picture && status == 0) status = AVERROR_INVALIDDATA;
    completion(picture ? 0 : status, picture);
    return 0;
}

void FfmpegDecoder::flush() {}

void FfmpegDecoder::discard() {
    if (context_) avcodec_free_context(&context_);
    inBand_.clear();
}

bool FfmpegDecoder::breaksSession(std::int32_t status) const {
    return status == AVERROR_BUG || status == AVERROR_BUG2 || status == AVERROR_EXTERNAL || status == AVERROR_EOF ||
           status == AVERROR(ENOMEM) || status == AVERROR(EINVAL);
}

}  // namespace OrbenvaileMedia::ffmpeg
