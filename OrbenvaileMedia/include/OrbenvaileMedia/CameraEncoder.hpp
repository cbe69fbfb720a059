// Encodes camera pictures as constrained-baseline H.264 at 300 kbit/s, with a keyframe at the
// first accepted picture, every 48th accepted picture after it, and the next accepted picture
// after each request (which restarts the count).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "dispatch/Clock.hpp"

namespace OrbenvaileMedia {

class CameraEncoder {
public:
    using OnFrame = std::function<void(const Data& frame, bool isKeyframe, std::uint32_t captureTimeMs)>;

    // Throws VideoError when no encoder can be opened, after a second try that allows software.
    CameraEncoder(VideoBackends& backends, const dispatch::Clock& clock, int width, int height);

    // Set before the first encode; called on the back-end's thread.
    void setOnFrame(OnFrame onFrame);
    // True when the encoder took the picture; a refused picture leaves the schedule and any
    // request as they were.
    bool encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs);
    void requestKeyframe();
    void invalidate();

private:
    struct Shared {
        std::mutex lock;
        OnFrame onFrame;  // guarded by lock
    };

    const dispatch::Clock& clock_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::mutex lock_;
    int untilKeyframe_ = 0;           // guarded by lock_
    bool keyframeRequested_ = false;  // guarded by lock_
};

}  // namespace OrbenvaileMedia
