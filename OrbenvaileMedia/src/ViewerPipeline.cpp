#include "OrbenvaileMedia/ViewerPipeline.hpp"

#include "OrbenvaileMedia/VideoDecoder.hpp"

namespace OrbenvaileMedia {

namespace {
constexpr std::uint8_t hostMicrophoneStream = 1;
}

struct ViewerPipeline::State {
    VideoBackends& backends;
    std::unique_ptr<AudioPlayback> audio;

    mutable std::mutex lock;
    std::shared_ptr<VideoDecoder> decoder;   // guarded by lock
    std::int64_t decoded = 0;                // guarded by lock
    std::int64_t undecodable = 0;            // guarded by lock
    std::weak_ptr<VideoSurface> view;        // guarded by lock
    OnPicture onPicture;                     // guarded by lock
    std::function<void()> onUndecodable;     // guarded by lock

    State(VideoBackends& backends, std::unique_ptr<AudioPlayback> audio)
        : backends(backends), audio(std::move(audio)) {}

    void failed() {
        std::function<void()> callback;
        {
            std::lock_guard guard(lock);
            ++undecodable;
            callback = onUndecodable;
        }
        if (callback) callback();
    }

    void pictureOut(const dispatch::PixelBufferRef& picture, std::uint32_t captureTimeMs) {
        std::shared_ptr<VideoSurface> surface;
        OnPicture callback;
        {
            std::lock_guard guard(lock);
            ++decoded;
            surface = view.lock();
            callback = onPicture;
        }
        if (surface) surface->display(picture);
        if (callback) callback(picture, captureTimeMs);
    }
};

ViewerPipeline::ViewerPipeline(VideoBackends& backends, std::unique_ptr<AudioPlayback> audio)
    : state_(std::make_shared<State>(backends, std::move(audio))) {}

ViewerPipeline::~ViewerPipeline() {
    if (state_->audio) state_->audio->stop();
}

AudioPlayback& ViewerPipeline::audio() { return *state_->audio; }

void ViewerPipeline::setView(std::weak_ptr<VideoSurface> view) {
    std::lock_guard guard(state_->lock);
    state_->view = std::move(view);
}

void ViewerPipeline::setOnPicture(OnPicture onPicture) {
    std::lock_guard guard(state_->lock);
    state_->onPicture = std::move(onPicture);
}

void ViewerPipeline::setOnUndecodable(std::function<void()> onUndecodable) {
    std::lock_guard guard(state_->lock);
    state_->onUndecodable = std::move(onUndecodable);
}

ViewerPipeline::Counts ViewerPipeline::counts() const {
    std::lock_guard guard(state_->lock);
    return {state_->decoded, state_->undecodable};
}

void ViewerPipeline::receive(ByteView frame, VideoCodec codec, bool, std::uint32_t captureTimeMs) {
    std::shared_ptr<VideoDecoder> decoder;
    std::shared_ptr<VideoDecoder> replaced;  // released outside the lock, unflushed
    {
        std::lock_guard guard(state_->lock);
        if (!state_->decoder || state_->decoder->codec() != codec) {
            auto made = std::make_shared<VideoDecoder>(state_->backends, codec);
            std::weak_ptr<State> weak = state_;
            made->setOnFrame([weak](const dispatch::PixelBufferRef& picture, std::uint32_t timeMs) {
                if (auto state = weak.lock()) state->pictureOut(picture, timeMs);
            });
            made->setOnError([weak](const VideoError&) {
                if (auto state = weak.lock()) state->failed();
            });
            replaced = std::move(state_->decoder);
            state_->decoder = made;
        }
        decoder = state_->decoder;
    }
    replaced.reset();
    try {
        decoder->decode(frame, captureTimeMs);
    } catch (const std::exception&) {
        state_->failed();
    }
}

void ViewerPipeline::receiveAudio(std::uint8_t stream, std::uint16_t seq, ByteView payload) {
    state_->audio->push(stream, seq, payload);
}

void ViewerPipeline::start() { state_->audio->start(); }

void ViewerPipeline::stop() { state_->audio->stop(); }

void ViewerPipeline::setPath(PathKind path) { state_->audio->setTargetDepth(audioTargetDepthMs(path)); }

void ViewerPipeline::hostMicrophone(bool live) {
    if (!live) state_->audio->removeStream(hostMicrophoneStream);
}

void ViewerPipeline::restartDecoder() {
    std::shared_ptr<VideoDecoder> decoder;
    {
        std::lock_guard guard(state_->lock);
        decoder = state_->decoder;
    }
    if (decoder) decoder->reset();
}

}  // namespace OrbenvaileMedia
