#include "OrbenvaileMedia/CameraEncoder.hpp"

#include "OrbenvaileMedia/Camera.hpp"

namespace OrbenvaileMedia {
namespace {

std::unique_ptr<VideoEncoder> openEncoder(VideoBackends& backends, int width, int height) {
    VideoEncoderSettings settings{.codec = VideoCodec::h264,
                                  .width = width,
                                  .height = height,
                                  .bitsPerSecond = Camera::bitsPerSecond,
                                  .framesPerSecond = Camera::framesPerSecond,
                                  .minAllowedFrameQP = std::nullopt,
                                  .h264Baseline = true,
                                  .allowsSoftware = false};
    try {
        return std::make_unique<VideoEncoder>(backends, settings);
    } catch (const VideoError&) {
        settings.allowsSoftware = true;
        return std::make_unique<VideoEncoder>(backends, settings);
    }
}

}  // namespace

CameraEncoder::CameraEncoder(VideoBackends& backends, const dispatch::Clock& clock, int width, int height)
    : clock_(clock), shared_(std::make_shared<Shared>()), encoder_(openEncoder(backends, width, height)) {
    std::weak_ptr<Shared> weak = shared_;
    encoder_->setOnFrame([weak](const VideoEncoder::Output& output) {
        auto shared = weak.lock();
        if (!shared) return;
        OnFrame onFrame;
        {
            std::lock_guard guard(shared->lock);
            onFrame = shared->onFrame;
        }
        if (onFrame) onFrame(output.payload, output.isKeyframe, output.captureTimeMs);
    });
}

void CameraEncoder::setOnFrame(OnFrame onFrame) {
    std::lock_guard guard(shared_->lock);
    shared_->onFrame = std::move(onFrame);
}

bool CameraEncoder::encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs) {
    bool force;
    {
        std::lock_guard guard(lock_);
        force = keyframeRequested_ || untilKeyframe_ == 0;
    }
    if (!encoder_->encode(picture, presentationTimeUs, clock_.nowMs32(), force)) return false;
    std::lock_guard guard(lock_);
    if (force) {
        keyframeRequested_ = false;
        untilKeyframe_ = Camera::keyframeEvery - 1;
    } else {
        --untilKeyframe_;
    }
    return true;
}

void CameraEncoder::requestKeyframe() {
    std::lock_guard guard(lock_);
    keyframeRequested_ = true;
}

void CameraEncoder::invalidate() { encoder_->invalidate(); }

}  // namespace OrbenvaileMedia
