#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"

#include "FfmpegDecoder.hpp"
#include "FfmpegEncoder.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

namespace OrbenvaileMedia::ffmpeg {

int sliceThreadsFor(int width, int height, unsigned cores) {
    const long long pixels = width > 0 && height > 0 ? static_cast<long long>(width) * height : 1LL << 40;
    const long long bySize = (pixels + 640 * 360 / 2) / (640 * 360);
    const long long byCores = static_cast<long long>(cores / 2);
    return static_cast<int>(std::max(1LL, std::min({bySize, byCores, 8LL})));
}

int decodeThreads(VideoCodec codec, int asked, unsigned cores, bool threadedHevc) {
    // HEVC's slice threads decode the rows of a wavefront, each waiting on the one above. When a
    // damaged row stops early, Debian 12's libavcodec (5.1) can leave the row below waiting for
    // ever, and the decode call with it: a peer's damaged or hostile frame would freeze the picture
    // for good. HEVC decodes on one thread; H.264's slice threads never wait on each other.
    if (codec == VideoCodec::hevc && !threadedHevc) return 1;
    return asked > 0 ? asked : sliceThreadsFor(0, 0, cores);
}

FfmpegVideoBackends::FfmpegVideoBackends(FfmpegOptions options) : options_(std::move(options)) {
    // Damaged frames from peers would flood standard error with the decoders' complaints, and
    // every encoder prints its settings; failures reach callers as statuses instead.
    av_log_set_level(AV_LOG_FATAL);
}

VideoBackends::EncoderOpening FfmpegVideoBackends::openEncoder(const VideoEncoderSettings& settings) {
    auto encoder = std::make_unique<FfmpegEncoder>(settings, options_);
    const std::int32_t status = encoder->open();
    if (status != 0) return {nullptr, status};
    return {std::move(encoder), 0};
}

std::unique_ptr<VideoDecoderBackend> FfmpegVideoBackends::makeDecoder(VideoCodec codec) {
    return std::make_unique<FfmpegDecoder>(codec, options_);
}

bool FfmpegVideoBackends::hasEncoder(VideoCodec codec) {
    return avcodec_find_encoder_by_name(codec == VideoCodec::h264 ? "libx264" : "libx265") != nullptr;
}

}  // namespace OrbenvaileMedia::ffmpeg
