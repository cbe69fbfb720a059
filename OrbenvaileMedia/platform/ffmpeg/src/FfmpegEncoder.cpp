#include "FfmpegEncoder.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
}

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/NalTypes.hpp"

namespace OrbenvaileMedia::ffmpeg {

namespace {

// The transport sends a picture with parity only up to 200 shards (about 229 KB); a larger
// keyframe crosses a lossy path bare and waits a round trip for every lost shard. A rate buffer
// of at most 200 KB, and at most half a second of the rate, holds every picture within it,
// keyframes too, while the average stays the rate asked for.
constexpr std::int64_t largestPictureBits = 1'600'000;

std::int64_t rateBufferBits(int bitsPerSecond) {
    return std::clamp<std::int64_t>(bitsPerSecond / 2, 1'000, largestPictureBits);
}

void setRateBuffer(AVCodecContext& c, int bitsPerSecond) {
    c.bit_rate = bitsPerSecond;
    c.rc_max_rate = bitsPerSecond;
    c.rc_buffer_size = static_cast<int>(rateBufferBits(bitsPerSecond));
}

}  // namespace

FfmpegEncoder::FfmpegEncoder(const VideoEncoderSettings& settings, const FfmpegOptions& options)
    : settings_(settings),
      options_(options),
      packet_(av_packet_alloc()),
      planar_(av_frame_alloc()),
      wrapped_(av_frame_alloc()) {}

FfmpegEncoder::~FfmpegEncoder() {
    invalidate();
    av_packet_free(&packet_);
}

std::int32_t FfmpegEncoder::open() {
    std::lock_guard lock(mutex_);
    return openContext();
}

std::int32_t FfmpegEncoder::openContext() {
    if (!packet_ || !planar_ || !wrapped_) return AVERROR(ENOMEM);
    const bool h264 = settings_.codec == VideoCodec::h264;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return AVERROR(ENOMEM);
    c->width = settings_.width;
    c->height = settings_.height;
    c->pix_fmt = h264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{settings_.framesPerSecond > 0 ? settings_.framesPerSecond : 30, 1};
    setRateBuffer(*c, settings_.bitsPerSecond);
    c->gop_size = -1;
    c->max_b_frames = 0;
    if (settings_.minAllowedFrameQP) c->qmin = *settings_.minAllowedFrameQP;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    const int threadCount = options_.threads > 0 ? options_.threads
                                                 : sliceThreadsFor(settings_.width, settings_.height,
                                                                   std::thread::hardware_concurrency());
    const std::string threads = std::to_string(threadCount);
    if (h264) {
        c->thread_count = threadCount;
        c->thread_type = FF_THREAD_SLICE;
        av_opt_set(c->priv_data, "preset", options_.x264Preset.c_str(), 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", settings_.h264Baseline ? "baseline" : "high", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        av_opt_set(c->priv_data, "x264-params",
                   "keyint=infinite:min-keyint=1:scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:"
                   "sliced-threads=1",
                   0);
    } else {
        av_opt_set(c->priv_data, "preset", options_.x265Preset.c_str(), 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "main", 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        const std::string params = "keyint=-1:scenecut=0:bframes=0:rc-lookahead=0:frame-threads=1:pools=" + threads +
                                   ":repeat-headers=0:info=0:log-level=error";
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    }
    packets_.attach(*c);
    const int status = avcodec_open2(c, codec, nullptr);
    if (status < 0) {
        avcodec_free_context(&c);
        return status;
    }
    parameterSets_.clear();
    for (auto& unit : AnnexB::split(ByteView(c->extradata, static_cast<std::size_t>(c->extradata_size)))) {
        if (NalTypes::isParameterSet(settings_.codec, unit)) parameterSets_.push_back(std::move(unit));
    }
    context_ = c;
    return 0;
}

void FfmpegEncoder::drain(std::vector<Done>& done) {
    while (context_ && avcodec_receive_packet(context_, packet_) == 0) {
        // Only keyframes carry the parameter sets on to the stream, so only they get a copy.
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (pending_.empty()) {  // a packet for no frame: the encoder broke its promise
            av_packet_unref(packet_);
            continue;
        }
        Data data;
        if (!spareSamples_.empty()) {
            data = std::move(spareSamples_.back());
            spareSamples_.pop_back();
        }
        AnnexB::toLengthPrefixed(ByteView(packet_->data, static_cast<std::size_t>(packet_->size)), data);
        av_packet_unref(packet_);
        done.push_back({std::move(pending_.front()), 0,
                        EncodedSample{std::move(data), 4, key, key ? parameterSets_ : std::vector<Data>{}}});
        pending_.erase(pending_.begin());
    }
}

void FfmpegEncoder::closeContext(std::vector<Done>& done) {
    if (context_) {
        avcodec_send_frame(context_, nullptr);
        drain(done);
        avcodec_free_context(&context_);
    }
    // Frames the encoder kept without output still get their one completion.
    for (auto& completion : pending_) done.push_back({std::move(completion), AVERROR_EOF, std::nullopt});
    pending_.clear();
}

void FfmpegEncoder::finish(std::vector<Done>& done) {
    for (auto& d : done) d.completion(d.status, std::move(d.sample));
}

void FfmpegEncoder::recycle(std::vector<Done>& done) {
    // A few frames' worth; a completion that moved its sample out leaves no room behind.
    constexpr std::size_t keepSamples = 4;
    std::lock_guard lock(mutex_);
    for (auto& d : done)
        if (d.sample && d.sample->data.capacity() > 0 && spareSamples_.size() < keepSamples)
            spareSamples_.push_back(std::move(d.sample->data));
    done.clear();
    if (spareDone_.capacity() < done.capacity()) spareDone_ = std::move(done);
}

std::int32_t FfmpegEncoder::encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs,
                                   bool forceKeyframe, Completion completion) {
    std::vector<Done> done;
    std::int32_t status = 0;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_ || !picture) return AVERROR(EINVAL);
        if (picture->width() != settings_.width || picture->height() != settings_.height) return AVERROR(EINVAL);
        done = std::move(spareDone_);  // a completion may encode again: the room is taken, not shared
        if (pendingRates_ && (forceKeyframe || !context_)) {
            // A restart at a keyframe costs nothing extra: the new session starts with one anyway.
            settings_.bitsPerSecond = pendingRates_->first;
            settings_.framesPerSecond = pendingRates_->second;
            pendingRates_.reset();
            closeContext(done);
            status = openContext();
        }
        if (status == 0 && !context_) status = AVERROR(EINVAL);
        if (status == 0) {
            AVFrame* frame = nullptr;
            if (settings_.codec == VideoCodec::h264) {
                if (hold_.lend(picture, *wrapped_)) {
                    frame = wrapped_.get();
                } else {
                    status = AVERROR(ENOMEM);
                }
            } else if (converter_.toYuv420p(*picture, *planar_)) {
                frame = planar_.get();
            } else {
                status = AVERROR(ENOMEM);
            }
            if (frame) {
                frame->pts = presentationTimeUs;
                frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
                status = avcodec_send_frame(context_, frame);
                if (status == 0) {
                    pending_.push_back(std::move(completion));
                    drain(done);
                }
            }
            hold_.giveBack(*wrapped_);  // the codec holds its own reference, if it kept one
        }
    }
    finish(done);
    recycle(done);
    return status;
}

void FfmpegEncoder::setRates(int bitsPerSecond, int framesPerSecond) {
    std::lock_guard lock(mutex_);
    if (settings_.codec == VideoCodec::h264 && context_ && framesPerSecond == settings_.framesPerSecond) {
        // libx264 reconfigures its bit rate and rate buffer before the next frame.
        setRateBuffer(*context_, bitsPerSecond);
        settings_.bitsPerSecond = bitsPerSecond;
        pendingRates_.reset();
        return;
    }
    pendingRates_ = std::pair{bitsPerSecond, framesPerSecond};
}

void FfmpegEncoder::invalidate() {
    std::vector<Done> done;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        closeContext(done);
    }
    finish(done);
}

}  // namespace OrbenvaileMedia::ffmpeg
