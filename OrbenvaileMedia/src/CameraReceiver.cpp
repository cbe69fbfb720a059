#include "OrbenvaileMedia/CameraReceiver.hpp"

namespace OrbenvaileMedia {

CameraReceiver::CameraReceiver(VideoBackends& backends)
    : shared_(std::make_shared<Shared>()), decoder_(backends, VideoCodec::h264) {
    std::weak_ptr<Shared> weak = shared_;
    decoder_.setOnFrame([weak](const dispatch::PixelBufferRef& picture, std::uint32_t) {
        auto shared = weak.lock();
        if (!shared) return;
        std::optional<RgbImage> image;
        {
            std::lock_guard guard(shared->convertLock);
            image = shared->converter.convert(*picture);
        }
        if (!image) return;
        OnImage onImage;
        {
            std::lock_guard guard(shared->lock);
            onImage = shared->onImage;
        }
        if (onImage) onImage(*image);
    });
    VideoDecoder* decoder = &decoder_;
    decoder_.setOnError([weak, decoder](const VideoError&) {
        auto shared = weak.lock();
        if (!shared) return;
        {
            std::lock_guard guard(shared->lock);
            shared->waitingForKeyframe = true;
        }
        decoder->reset();
    });
}

CameraReceiver::~CameraReceiver() = default;

void CameraReceiver::setOnImage(OnImage onImage) {
    std::lock_guard guard(shared_->lock);
    shared_->onImage = std::move(onImage);
}

void CameraReceiver::push(ByteView frame, bool isKeyframe) {
    std::lock_guard push(pushLock_);
    {
        std::lock_guard guard(shared_->lock);
        if (isKeyframe) {
            shared_->waitingForKeyframe = false;
        } else if (shared_->waitingForKeyframe) {
            return;
        }
    }
    try {
        decoder_.decode(frame, 0);
    } catch (const VideoError&) {
        {
            std::lock_guard guard(shared_->lock);
            shared_->waitingForKeyframe = true;
        }
        decoder_.reset();
    }
}

void CameraReceiver::reset() {
    {
        std::lock_guard guard(shared_->lock);
        shared_->waitingForKeyframe = true;
    }
    decoder_.reset();
}

bool CameraReceiver::waitingForKeyframeForTesting() const {
    std::lock_guard guard(shared_->lock);
    return shared_->waitingForKeyframe;
}

}  // namespace OrbenvaileMedia
