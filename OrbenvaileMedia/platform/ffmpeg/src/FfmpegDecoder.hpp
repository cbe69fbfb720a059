#pragma once

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FfmpegFrames.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"

namespace OrbenvaileMedia::ffmpeg {

// Decoding is synchronous: each accepted frame completes before decode returns. Used by one
// thread at a time, as the video decoder promises.
class FfmpegDecoder final : public VideoDecoderBackend {
public:
    FfmpegDecoder(VideoCodec codec, const FfmpegOptions& options);
    ~FfmpegDecoder() override;

    bool hasSession() const override;
    std::int32_t configure(const std::vector<Data>& parameterSets) override;
    bool canAccept(const std::vector<Data>& parameterSets) override;
    std::int32_t decode(ByteView lengthPrefixed, Completion completion) override;
    void flush() override;
    void discard() override;
    bool breaksSession(std::int32_t status) const override;

private:
    const VideoCodec codec_;
    const FfmpegOptions options_;
    AVCodecContext* context_ = nullptr;
    std::vector<Data> inBand_;  // parameter sets sent in front of the next frame
    AVPacket* packet_ = nullptr;
    FramePtr frame_;
    FrameConverter converter_;
};

}  // namespace OrbenvaileMedia::ffmpeg
