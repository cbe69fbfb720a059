// Turns the camera frames another participant sends back into pictures. Frames enter the H.264
// decoder one at a time and in order; after any failure, frames are dropped until the next frame
// marked as a keyframe. Nothing is reported to the owner.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/RgbImage.hpp"
#include "OrbenvaileMedia/VideoDecoder.hpp"

namespace OrbenvaileMedia {

class CameraReceiver {
public:
    using OnImage = std::function<void(const RgbImage& image)>;

    explicit CameraReceiver(VideoBackends& backends);
    ~CameraReceiver();
    CameraReceiver(const CameraReceiver&) = delete;
    CameraReceiver& operator=(const CameraReceiver&) = delete;

    // Set before the first push; called once for every decoded picture, on the decoder's thread.
    void setOnImage(OnImage onImage);
    // Any thread; pushes are serialised.
    void push(ByteView frame, bool isKeyframe);
    // Forget the decoding state: the next picture comes from a keyframe. Any thread.
    void reset();

    bool waitingForKeyframeForTesting() const;

private:
    struct Shared {
        mutable std::mutex lock;
        bool waitingForKeyframe = true;  // guarded by lock
        OnImage onImage;                 // guarded by lock
        std::mutex convertLock;
        RgbConverter converter;          // guarded by convertLock
    };

    std::shared_ptr<Shared> shared_;
    std::mutex pushLock_;  // held for a whole push
    VideoDecoder decoder_;
};

}  // namespace OrbenvaileMedia
