#include "OrbenvaileMedia/HostPipeline.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "OrbenvaileMedia/VideoEncoder.hpp"

namespace OrbenvaileMedia {

namespace {
int toInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace

struct HostPipeline::State {
    const VideoCodec codec;
    const std::weak_ptr<HostVideoTransport> transport;
    VideoBackends& backends;
    const dispatch::Clock& clock;
    dispatch::Executor& utility;
    const SoundEncoderFactory soundEncoders;
    std::unique_ptr<dispatch::Executor> queue;

    mutable std::mutex lock;
    std::int64_t generation = 0;              // guarded by lock
    bool stopped = false;                     // guarded by lock
    Stats stats;                              // guarded by lock
    std::optional<VideoSize> encodedSize;     // guarded by lock

    // On queue only.
    std::shared_ptr<VideoEncoder> encoder;
    std::optional<VideoSize> sourceSize;
    struct Held {
        dispatch::PixelBufferRef picture;
        std::int64_t presentationTimeUs;
    };
    std::optional<Held> heldBack;
    dispatch::Timer heldBackRetry;
    std::shared_ptr<SoundEncoder> audioEncoder;

    // Set before attach.
    OnEncodedSize onEncodedSize;
    OnError onError;

    State(VideoCodec codec, std::weak_ptr<HostVideoTransport> transport, Environment& env)
        : codec(codec),
          transport(std::move(transport)),
          backends(env.backends),
          clock(env.clock),
          utility(env.utility),
          soundEncoders(env.soundEncoders),
          queue(env.executors.makeExecutor(dispatch::queues::hostPipeline)) {}

    bool isStopped() const {
        std::lock_guard guard(lock);
        return stopped;
    }

    bool fresh(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture, std::int64_t timeUs,
               bool retry);
    bool idle(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture, std::int64_t timeUs);
    // The encoder and whether to force a keyframe on it; none when the frame is dropped.
    std::optional<std::pair<std::shared_ptr<VideoEncoder>, bool>> encoderFor(const std::shared_ptr<State>& self,
                                                                             const FrameDecision& decision,
                                                                             const dispatch::PixelBuffer& picture);
    std::shared_ptr<VideoEncoder> startEncoder(const std::shared_ptr<State>& self, const FrameDecision& decision,
                                               VideoSize size, bool sizeChanged);
    void holdBack(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture, std::int64_t timeUs,
                  std::uint32_t delayMs);
    void dropHeld();
    void retire(std::shared_ptr<VideoEncoder> old);
    static void output(const std::weak_ptr<State>& weak, std::int64_t boundGeneration, const VideoEncoder::Output& out);
};

void HostPipeline::State::retire(std::shared_ptr<VideoEncoder> old) {
    if (!old) return;
    utility.post([old = std::move(old)] { old->invalidate(); });
}

void HostPipeline::State::dropHeld() {
    heldBack.reset();
    heldBackRetry.cancel();
    heldBackRetry = dispatch::Timer();
}

std::shared_ptr<VideoEncoder> HostPipeline::State::startEncoder(const std::shared_ptr<State>& self,
                                                               const FrameDecision& decision, VideoSize size,
                                                               bool sizeChanged) {
    VideoEncoderSettings settings;
    settings.codec = codec;
    settings.width = size.width;
    settings.height = size.height;
    settings.bitsPerSecond = toInt(std::max<std::int64_t>(decision.bitsPerSecond, 1));
    settings.framesPerSecond = toInt(std::max<std::int64_t>(decision.framesPerSecond, 1));
    if (decision.restartEncoder && decision.minAllowedFrameQP) settings.minAllowedFrameQP = toInt(*decision.minAllowedFrameQP);
    settings.h264Baseline = false;
    settings.allowsSoftware = false;

    std::shared_ptr<VideoEncoder> made;
    try {
        made = std::make_shared<VideoEncoder>(backends, settings);
    } catch (const VideoError& error) {
        if (onError) onError(error);
        return nullptr;
    }

    std::int64_t boundGeneration;
    {
        std::lock_guard guard(lock);
        boundGeneration = ++generation;
        ++stats.encoderSessions;
        encodedSize = VideoSize{made->width(), made->height()};
    }
    std::weak_ptr<State> weak = self;
    made->setOnFrame([weak, boundGeneration](const VideoEncoder::Output& out) { output(weak, boundGeneration, out); });
    retire(std::move(encoder));
    encoder = made;
    sourceSize = size;
    if (sizeChanged && onEncodedSize) onEncodedSize(made->width(), made->height());
    return made;
}

std::optional<std::pair<std::shared_ptr<VideoEncoder>, bool>> HostPipeline::State::encoderFor(
    const std::shared_ptr<State>& self, const FrameDecision& decision, const dispatch::PixelBuffer& picture) {
    const VideoSize size{picture.width(), picture.height()};
    const bool sizeChanged = !(sourceSize && *sourceSize == size);
    if (sizeChanged || decision.restartEncoder || !encoder) {
        if (auto made = startEncoder(self, decision, size, sizeChanged)) return std::make_pair(made, false);
        if (!encoder || sizeChanged) return std::nullopt;
    }
    encoder->update(toInt(decision.bitsPerSecond), toInt(std::max<std::int64_t>(decision.framesPerSecond, 1)));
    return std::make_pair(encoder, decision.forceKeyframe || decision.restartEncoder);
}

void HostPipeline::State::holdBack(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture,
                                   std::int64_t timeUs, std::uint32_t delayMs) {
    heldBack = Held{picture, timeUs};
    {
        std::lock_guard guard(lock);
        ++stats.heldBack;
    }
    // A pending retry takes the newest held frame.
    if (heldBackRetry.active()) return;
    std::weak_ptr<State> weak = self;
    heldBackRetry = queue->after(static_cast<dispatch::Micros>(delayMs) * 1000, [weak] {
        auto state = weak.lock();
        if (!state) return;
        state->heldBackRetry = dispatch::Timer();
        if (!state->heldBack) return;
        auto held = std::move(*state->heldBack);
        state->heldBack.reset();
        state->fresh(state, held.picture, held.presentationTimeUs, true);
    });
}

bool HostPipeline::State::fresh(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture,
                                std::int64_t timeUs, bool retry) {
    auto sink = transport.lock();
    if (!sink || !picture) return false;
    {
        std::lock_guard guard(lock);
        if (stopped) return false;
        if (!retry) ++stats.submitted;
    }
    const auto decision = sink->frameDecision(false);
    if (decision.encode) {
        dropHeld();
        if (retry) {
            std::lock_guard guard(lock);
            ++stats.retriesSent;
        }
        auto chosen = encoderFor(self, decision, *picture);
        if (!chosen) return false;
        if (chosen->first->encode(picture, timeUs, clock.nowMs32(), chosen->second)) {
            std::lock_guard guard(lock);
            ++stats.encoded;
            return true;
        }
        // Too many frames in flight, or refused: try again shortly.
        holdBack(self, picture, timeUs, 10);
        return false;
    }
    if (decision.retryAfterMs) holdBack(self, picture, timeUs, *decision.retryAfterMs);
    return false;
}

bool HostPipeline::State::idle(const std::shared_ptr<State>& self, const dispatch::PixelBufferRef& picture,
                               std::int64_t timeUs) {
    auto sink = transport.lock();
    if (!sink || !picture || isStopped()) return false;
    const auto decision = sink->frameDecision(true);
    // An unchanged screen is encoded only to make a keyframe or a new session.
    if (!decision.forceKeyframe && !decision.restartEncoder) return false;
    auto chosen = encoderFor(self, decision, *picture);
    if (!chosen) return false;
    if (!chosen->first->encode(picture, timeUs, clock.nowMs32(), chosen->second)) return false;
    std::lock_guard guard(lock);
    ++stats.encoded;
    return true;
}

void HostPipeline::State::output(const std::weak_ptr<State>& weak, std::int64_t boundGeneration,
                                 const VideoEncoder::Output& out) {
    auto state = weak.lock();
    if (!state) return;
    {
        std::lock_guard guard(state->lock);
        if (boundGeneration != state->generation || state->stopped) return;
        const auto elapsed = dispatch::msBetween(out.captureTimeMs, state->clock.nowMs32());
        state->stats.worstEncodeMs = std::max<std::int64_t>(state->stats.worstEncodeMs, elapsed);
        if (out.isKeyframe) ++state->stats.keyframes;
    }
    if (auto sink = state->transport.lock()) sink->submitVideo(out.payload, out.isKeyframe, out.captureTimeMs);
}

HostPipeline::HostPipeline(VideoCodec codec, std::weak_ptr<HostVideoTransport> transport, Environment environment)
    : state_(std::make_shared<State>(codec, std::move(transport), environment)) {}

HostPipeline::~HostPipeline() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
    }
    // After this no work of the pipeline's executor holds the state: it never goes on its own thread.
    auto tearDown = [state = state_.get()] {
        state->dropHeld();
        state->retire(std::move(state->encoder));
        state->encoder.reset();
        state->audioEncoder.reset();
    };
    if (state_->queue->isCurrent())
        tearDown();
    else
        state_->queue->runSync(tearDown);
}

VideoCodec HostPipeline::codec() const { return state_->codec; }

void HostPipeline::setOnEncodedSize(OnEncodedSize onEncodedSize) { state_->onEncodedSize = std::move(onEncodedSize); }
void HostPipeline::setOnError(OnError onError) { state_->onError = std::move(onError); }

void HostPipeline::attach(ScreenCapture& capture, bool audio) {
    std::weak_ptr<State> weak = state_;
    capture.setOnFrame([weak](const dispatch::PixelBufferRef& picture, std::int64_t timeUs) {
        auto state = weak.lock();
        if (!state) return;
        state->queue->runSync([&] { state->fresh(state, picture, timeUs, false); });
    });
    capture.setOnIdle([weak](const dispatch::PixelBufferRef& picture) {
        auto state = weak.lock();
        if (!state) return;
        const auto timeUs = static_cast<std::int64_t>(state->clock.nowUs());
        state->queue->runSync([&] { state->idle(state, picture, timeUs); });
    });
    if (!audio) return;

    std::shared_ptr<SoundEncoder> made;
    try {
        if (!state_->soundEncoders) throw std::runtime_error("no sound encoder");
        made = state_->soundEncoders(2, 48000);
        if (!made) throw std::runtime_error("no sound encoder");
    } catch (const std::exception& error) {
        if (state_->onError) state_->onError(error);
        return;
    }
    state_->queue->runSync([&] { state_->audioEncoder = made; });
    capture.setOnAudio([weak](const std::vector<float>& samples, std::int64_t) {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<SoundEncoder> encoder;
        state->queue->runSync([&] { encoder = state->audioEncoder; });
        if (!encoder || state->isStopped()) return;
        std::vector<Data> packets;
        try {
            packets = encoder->encode(samples);
        } catch (const std::exception&) {
            return;
        }
        const auto timeMs = state->clock.nowMs32();
        for (const auto& packet : packets)
            if (auto sink = state->transport.lock()) sink->submitAudio(packet, 0, timeMs);
    });
}

bool HostPipeline::submit(const dispatch::PixelBufferRef& picture, bool idle,
                          std::optional<std::int64_t> presentationTimeUs) {
    const auto timeUs = presentationTimeUs.value_or(static_cast<std::int64_t>(state_->clock.nowUs()));
    bool taken = false;
    auto state = state_;
    state->queue->runSync([&] {
        taken = idle ? state->idle(state, picture, timeUs) : state->fresh(state, picture, timeUs, false);
    });
    return taken;
}

HostPipeline::Stats HostPipeline::stats() const {
    std::lock_guard guard(state_->lock);
    return state_->stats;
}

std::optional<VideoSize> HostPipeline::encodedSize() const {
    std::lock_guard guard(state_->lock);
    return state_->encodedSize;
}

void HostPipeline::stop() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
    }
    std::weak_ptr<State> weak = state_;
    state_->queue->post([weak] {
        auto state = weak.lock();
        if (!state) return;
        state->dropHeld();
        state->retire(std::move(state->encoder));
        state->encoder.reset();
    });
}

}  // namespace OrbenvaileMedia
