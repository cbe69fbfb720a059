#include "OrbenvaileMedia/CameraSender.hpp"

#include <algorithm>

#include "OrbenvaileMedia/Camera.hpp"

namespace OrbenvaileMedia {

struct CameraSender::Shared {
    std::mutex lock;
    std::shared_ptr<CameraEncoder> encoder;  // guarded by lock; present while running
    std::optional<FrameRateLimiter> limiter{FrameRateLimiter{1.0 / Camera::framesPerSecond, 0.005, std::nullopt}};  // guarded by lock
    bool mirrorable = true;                  // guarded by lock
    bool mirrorsValue = true;                // guarded by lock
    OnFrame onFrame;                         // guarded by lock
    OnPreview onPreview;                     // guarded by lock
    bool running = false;                    // guarded by lock

    std::atomic<bool> picturePending{false};
    // Touched only on the camera executor.
    std::unique_ptr<CameraScaler> scaler;
    RgbConverter converter;

    void handle(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs);
};

void CameraSender::Shared::handle(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs) {
    std::shared_ptr<CameraEncoder> current;
    bool admit = true;
    bool mirror;
    OnPreview preview;
    {
        std::lock_guard guard(lock);
        current = encoder;
        if (limiter) admit = limiter->admits(static_cast<double>(presentationTimeUs) / 1e6);
        mirror = mirrorsValue && mirrorable;
        preview = onPreview;
    }
    if (!current || !admit || !picture) return;
    if (!scaler) {
        try {
            scaler = std::make_unique<CameraScaler>(Camera::width, Camera::height);
        } catch (const std::exception&) {
            return;  // the next picture tries again
        }
    }
    auto scaled = scaler->scaled(*picture);
    if (!scaled) return;
    current->encode(scaled, presentationTimeUs);
    if (!preview) return;
    auto image = converter.convert(*scaled);
    if (!image) return;
    preview(mirror ? mirrored(*image) : *image);
}

CameraSender::CameraSender(CameraSource& source, VideoBackends& backends, const dispatch::Clock& clock,
                           dispatch::ExecutorFactory& executors, std::optional<std::string> deviceId)
    : source_(source),
      backends_(backends),
      clock_(clock),
      deviceId_(std::move(deviceId)),
      shared_(std::make_shared<Shared>()),
      queue_(executors.makeExecutor(dispatch::queues::camera)) {}

CameraSender::~CameraSender() {
    stop();
    // Work still queued for the executor holds only the shared state; the executor goes first.
    queue_.reset();
}

void CameraSender::setOnFrame(OnFrame onFrame) {
    std::lock_guard guard(shared_->lock);
    shared_->onFrame = std::move(onFrame);
}

void CameraSender::setOnPreview(OnPreview onPreview) {
    std::lock_guard guard(shared_->lock);
    shared_->onPreview = std::move(onPreview);
}

void CameraSender::start() {
    std::lock_guard control(control_);
    if (isRunning()) return;

    const auto devices = source_.devices();
    auto chosen = std::find_if(devices.begin(), devices.end(),
                               [&](const CameraDevice& d) { return deviceId_ && d.id == *deviceId_; });
    if (chosen == devices.end()) chosen = devices.begin();
    if (chosen == devices.end()) throw CameraError(CameraError::Kind::noCamera);

    switch (source_.open(chosen->id)) {
        case CameraSource::OpenStatus::ok: break;
        case CameraSource::OpenStatus::notAllowed: throw CameraError(CameraError::Kind::notAllowed);
        case CameraSource::OpenStatus::noCamera: throw CameraError(CameraError::Kind::noCamera);
    }

    std::shared_ptr<CameraEncoder> encoder;
    try {
        encoder = std::make_shared<CameraEncoder>(backends_, clock_, Camera::width, Camera::height);
    } catch (...) {
        source_.close();
        throw;
    }
    std::weak_ptr<Shared> weak = shared_;
    encoder->setOnFrame([weak](const Data& frame, bool isKeyframe, std::uint32_t captureTimeMs) {
        auto shared = weak.lock();
        if (!shared) return;
        OnFrame onFrame;
        {
            std::lock_guard guard(shared->lock);
            onFrame = shared->onFrame;
        }
        if (onFrame) onFrame(frame, isKeyframe, captureTimeMs);
    });
    {
        std::lock_guard guard(shared_->lock);
        shared_->encoder = encoder;
        shared_->limiter = FrameRateLimiter{1.0 / Camera::framesPerSecond, 0.005, std::nullopt};
        shared_->mirrorable = true;
        shared_->running = true;
    }

    dispatch::Executor* queue = queue_.get();
    const auto started = source_.start(
        Camera::framesPerSecond, [weak, queue](const dispatch::PixelBufferRef& picture, std::int64_t timeUs) {
            auto shared = weak.lock();
            if (!shared) return;
            // Late pictures are dropped rather than queued behind the one being handled.
            if (shared->picturePending.exchange(true)) return;
            queue->post([weak, picture, timeUs] {
                auto shared = weak.lock();
                if (!shared) return;
                shared->picturePending = false;
                shared->handle(picture, timeUs);
            });
        });
    if (!started.running) {
        tearDown();
        throw CameraError(CameraError::Kind::noCamera);
    }
    if (started.holdsRate) {
        std::lock_guard guard(shared_->lock);
        shared_->limiter.reset();
    }
}

void CameraSender::stop() {
    std::lock_guard control(control_);
    tearDown();
}

void CameraSender::tearDown() {
    std::shared_ptr<CameraEncoder> encoder;
    {
        std::lock_guard guard(shared_->lock);
        encoder = std::move(shared_->encoder);
        shared_->running = false;
    }
    source_.close();
    if (encoder) encoder->invalidate();
}

void CameraSender::requestKeyframe() {
    std::shared_ptr<CameraEncoder> encoder;
    {
        std::lock_guard guard(shared_->lock);
        encoder = shared_->encoder;
    }
    if (encoder) encoder->requestKeyframe();
}

bool CameraSender::isRunning() const {
    std::lock_guard guard(shared_->lock);
    return shared_->running;
}

bool CameraSender::mirrorsPreview() const {
    std::lock_guard guard(shared_->lock);
    return shared_->mirrorsValue;
}

void CameraSender::setMirrorsPreview(bool mirrors) {
    std::lock_guard guard(shared_->lock);
    shared_->mirrorsValue = mirrors;
}

}  // namespace OrbenvaileMedia
