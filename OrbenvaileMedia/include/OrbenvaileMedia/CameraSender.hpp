// A call's own camera: captures one camera through a CameraSource, throttles it to 24 pictures a
// second, cuts the centre square, scales it to 384 x 384, encodes it (CameraEncoder) and hands
// each frame and a preview picture to its owner. Pictures are handled on its "orbenvaile.camera"
// executor; a picture that arrives while the last one is still being handled is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrbenvaileMedia/CameraEncoder.hpp"
#include "OrbenvaileMedia/CameraScaler.hpp"
#include "OrbenvaileMedia/CameraSource.hpp"
#include "OrbenvaileMedia/FrameRateLimiter.hpp"
#include "OrbenvaileMedia/RgbImage.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileMedia {

class CameraSender {
public:
    using OnFrame = CameraEncoder::OnFrame;
    using OnPreview = std::function<void(const RgbImage& preview)>;

    // `deviceId` absent: the default camera. An id that matches no camera opens the default too.
    CameraSender(CameraSource& source, VideoBackends& backends, const dispatch::Clock& clock,
                 dispatch::ExecutorFactory& executors, std::optional<std::string> deviceId);
    ~CameraSender();
    CameraSender(const CameraSender&) = delete;
    CameraSender& operator=(const CameraSender&) = delete;

    // Set before start(). onFrame is called on the encoder's thread, onPreview on the camera executor.
    void setOnFrame(OnFrame onFrame);
    void setOnPreview(OnPreview onPreview);

    // Throws CameraError (notAllowed, noCamera) or the encoder's VideoError. Nothing when running.
    void start();
    void stop();
    void requestKeyframe();
    bool isRunning() const;

    // Previews are mirrored left to right unless turned off; encoded frames never are.
    bool mirrorsPreview() const;
    void setMirrorsPreview(bool mirrors);

private:
    struct Shared;
    void tearDown();

    CameraSource& source_;
    VideoBackends& backends_;
    const dispatch::Clock& clock_;
    const std::optional<std::string> deviceId_;
    std::mutex control_;  // start, stop and teardown one at a time
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<dispatch::Executor> queue_;
};

}  // namespace OrbenvaileMedia
