// One encoding session: pictures in, Annex B frames out. The first frame is a keyframe, later
// ones only when forced; every keyframe carries the session's parameter sets in front (the H.264
// SPS rewritten to declare no reordering) and no other frame carries any. At most three frames
// are in flight; a forced keyframe is never refused for that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/VideoBackend.hpp"
#include "OrbenvaileMedia/VideoError.hpp"

namespace OrbenvaileMedia {

class VideoEncoder {
public:
    struct Output {
        Data payload;  // one frame, Annex B with 4-byte start codes
        bool isKeyframe = false;
        std::uint32_t captureTimeMs = 0;
    };
    using OnFrame = std::function<void(const Output&)>;

    static constexpr int maxFramesInFlight = 3;

    // Opens a session at fitted(codec, width, height); throws VideoError::noHardwareEncoder with
    // the fitted size and the back-end's status when it cannot.
    VideoEncoder(VideoBackends& backends, VideoEncoderSettings settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    VideoCodec codec() const { return codec_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Set before the first encode; called on the back-end's thread.
    void setOnFrame(OnFrame onFrame);

    // True when the picture was handed to the session. One thread at a time.
    bool encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs, std::uint32_t captureTimeMs,
                bool forceKeyframe);
    // New rates; a call with the stored ones does nothing. Any thread.
    void update(int bitsPerSecond, int framesPerSecond);
    // Ends the session; later encode calls return false. Any thread.
    void invalidate();

    int inFlightForTesting() const;

    struct State;

private:
    const VideoCodec codec_;
    const int width_;
    const int height_;
    std::shared_ptr<State> state_;
};

}  // namespace OrbenvaileMedia
