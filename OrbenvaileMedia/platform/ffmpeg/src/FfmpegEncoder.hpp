#pragma once

#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FfmpegFrames.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"

namespace OrbenvaileMedia::ffmpeg {

class FfmpegEncoder final : public VideoEncoderBackend {
public:
    FfmpegEncoder(const VideoEncoderSettings& settings, const FfmpegOptions& options);
    ~FfmpegEncoder() override;

    // 0 or FFmpeg's status for why the codec cannot open.
    std::int32_t open();

    std::int32_t encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs, bool forceKeyframe,
                        Completion completion) override;
    void setRates(int bitsPerSecond, int framesPerSecond) override;
    void invalidate() override;

private:
    struct Done {
        Completion completion;
        std::int32_t status;
        std::optional<EncodedSample> sample;
    };

    std::int32_t openContext();   // with mutex_ held
    void closeContext(std::vector<Done>& done);
    void drain(std::vector<Done>& done);
    static void finish(std::vector<Done>& done);
    // Gives the room of finished frames back for the next ones.
    void recycle(std::vector<Done>& done);

    VideoEncoderSettings settings_;
    const FfmpegOptions options_;
    std::mutex mutex_;
    AVCodecContext* context_ = nullptr;     // guarded by mutex_
    std::vector<Data> parameterSets_;       // guarded by mutex_
    std::vector<Completion> pending_;       // guarded by mutex_, oldest first
    std::optional<std::pair<int, int>> pendingRates_;  // guarded by mutex_: waiting for a restart
    bool invalidated_ = false;              // guarded by mutex_
    std::vector<Done> spareDone_;           // guarded by mutex_: a list's room, empty between encodes
    std::vector<Data> spareSamples_;        // guarded by mutex_: room for the samples of coming frames
    PacketPool packets_;                    // guarded by mutex_
    AVPacket* packet_ = nullptr;
    FramePtr planar_;                       // x265's input, converted from NV12
    FramePtr wrapped_;                      // x264's input, the picture's own planes; empty between frames
    PictureHold hold_;                      // what keeps the wrapped picture alive
    FrameConverter converter_;
};

}  // namespace OrbenvaileMedia::ffmpeg
