#include "OrbenvaileMedia/VideoDecoder.hpp"

#include <utility>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/NalTypes.hpp"

namespace OrbenvaileMedia {

struct VideoDecoder::State {
    std::mutex lock;
    std::int64_t keyframeEpoch = 0;  // guarded by lock
    bool needsNewSession = false;    // guarded by lock
    OnFrame onFrame;                 // guarded by lock
    OnError onError;                 // guarded by lock
};

VideoDecoder::VideoDecoder(VideoBackends& backends, VideoCodec codec)
    : codec_(codec), backend_(backends.makeDecoder(codec)), state_(std::make_shared<State>()) {}

VideoDecoder::~VideoDecoder() { discardSession(); }

void VideoDecoder::setOnFrame(OnFrame onFrame) {
    std::lock_guard guard(state_->lock);
    state_->onFrame = std::move(onFrame);
}

void VideoDecoder::setOnError(OnError onError) {
    std::lock_guard guard(state_->lock);
    state_->onError = std::move(onError);
}

void VideoDecoder::decode(ByteView frame, std::uint32_t captureTimeMs) {
    std::vector<Data> parameterSets;
    std::vector<Data> slices;
    for (auto& unit : AnnexB::split(frame)) {
        if (NalTypes::isParameterSet(codec_, unit)) {
            parameterSets.push_back(std::move(unit));
        } else if (!NalTypes::isAccessUnitDelimiter(codec_, unit)) {
            slices.push_back(std::move(unit));
        }
    }
    if (slices.empty()) throw VideoError::malformedFrame();

    bool needsNewSession;
    std::int64_t epoch;
    {
        std::lock_guard guard(state_->lock);
        needsNewSession = std::exchange(state_->needsNewSession, false);
        if (!parameterSets.empty()) ++state_->keyframeEpoch;
        epoch = state_->keyframeEpoch;
    }
    if (needsNewSession) discardSession();
    if (!parameterSets.empty() && !(parameterSets == parameterSets_ && backend_->hasSession())) {
        configure(parameterSets);
    }
    if (!backend_->hasSession()) throw VideoError::malformedFrame();

    std::weak_ptr<State> weak = state_;
    const VideoDecoderBackend* backend = backend_.get();
    const std::int32_t status = backend_->decode(
        AnnexB::lengthPrefixed(slices),
        [weak, backend, epoch, captureTimeMs](std::int32_t status, dispatch::PixelBufferRef picture) {
            auto state = weak.lock();
            if (!state) return;
            if (status != 0) {
                OnError onError;
                {
                    std::lock_guard guard(state->lock);
                    if (backend->breaksSession(status)) state->needsNewSession = true;
                    // A frame from before the latest keyframe: its failure no longer matters.
                    if (epoch < state->keyframeEpoch) return;
                    onError = state->onError;
                }
                if (onError) onError(VideoError::decoder(status));
                return;
            }
            if (!picture) return;
            OnFrame onFrame;
            {
                std::lock_guard guard(state->lock);
                onFrame = state->onFrame;
            }
            if (onFrame) onFrame(picture, captureTimeMs);
        });
    if (status == 0) return;
    if (backend_->breaksSession(status)) discardSession();
    throw VideoError::decoder(status);
}

void VideoDecoder::configure(const std::vector<Data>& parameterSets) {
    if (backend_->hasSession() && backend_->canAccept(parameterSets)) {
        parameterSets_ = parameterSets;
        return;
    }
    discardSession();
    const std::int32_t status = backend_->configure(parameterSets);
    if (status != 0) throw VideoError::decoder(status);
    parameterSets_ = parameterSets;
}

void VideoDecoder::discardSession() {
    backend_->discard();
    parameterSets_.clear();
}

void VideoDecoder::reset() {
    std::lock_guard guard(state_->lock);
    state_->needsNewSession = true;
}

void VideoDecoder::flush() { backend_->flush(); }

std::int64_t VideoDecoder::keyframeEpochForTesting() const {
    std::lock_guard guard(state_->lock);
    return state_->keyframeEpoch;
}

}  // namespace OrbenvaileMedia
