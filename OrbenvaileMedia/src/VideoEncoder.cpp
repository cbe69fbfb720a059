#include "OrbenvaileMedia/VideoEncoder.hpp"

#include <atomic>
#include <utility>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/NalTypes.hpp"

namespace OrbenvaileMedia {

struct VideoEncoder::State {
    std::mutex lock;
    std::shared_ptr<VideoEncoderBackend> session;  // guarded by lock
    int inFlight = 0;                              // guarded by lock
    int bitsPerSecond = 0;                         // guarded by lock
    int framesPerSecond = 0;                       // guarded by lock
    OnFrame onFrame;                               // guarded by lock
};

namespace {

// Settles one accepted-or-refused frame exactly once, whichever of the refusal and the
// completion comes first: a back-end that both refuses a frame and reports it cannot make the
// count fall twice.
struct Ticket {
    std::atomic<bool> settled{false};
    bool settle() { return !settled.exchange(true); }
};

void release(VideoEncoder::State& state) {
    std::lock_guard guard(state.lock);
    --state.inFlight;
}

// One pass from the back-end's length-prefixed units to the Annex B frame, into one buffer.
std::optional<VideoEncoder::Output> buildOutput(VideoCodec codec, const EncodedSample& sample,
                                                std::uint32_t captureTimeMs) {
    const ByteView bytes = sample.data;
    if (sample.nalLengthSize < 1 || sample.nalLengthSize > 4) return std::nullopt;
    const auto size = static_cast<std::size_t>(sample.nalLengthSize);
    std::vector<Data> parameterSets;
    if (sample.isKeyframe) {
        parameterSets = codec == VideoCodec::h264 ? H264SPS::rewritingSPS(sample.parameterSets) : sample.parameterSets;
    }
    // Each unit's prefix becomes a 4-byte start code; there are at most bytes / size units.
    std::size_t total = bytes.size() + (4 - size) * (bytes.size() / size + 1);
    for (const auto& unit : parameterSets) total += AnnexB::startCode.size() + unit.size();
    Data frame;
    frame.reserve(total);
    auto append = [&frame](ByteView unit) {
        frame.insert(frame.end(), AnnexB::startCode.begin(), AnnexB::startCode.end());
        frame.insert(frame.end(), unit.begin(), unit.end());
    };
    for (const auto& unit : parameterSets) append(unit);
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < size) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | bytes[at + i];
        at += size;
        if (bytes.size() - at < length) return std::nullopt;
        const ByteView unit = bytes.subspan(at, length);
        at += length;
        // Parameter sets the stream carries in-band are dropped: keyframes get the session's own.
        if (!NalTypes::isParameterSet(codec, unit)) append(unit);
    }
    return VideoEncoder::Output{std::move(frame), sample.isKeyframe, captureTimeMs};
}

}  // namespace

VideoEncoder::VideoEncoder(VideoBackends& backends, VideoEncoderSettings settings)
    : codec_(settings.codec),
      width_(fitted(settings.codec, settings.width, settings.height).width),
      height_(fitted(settings.codec, settings.width, settings.height).height),
      state_(std::make_shared<State>()) {
    settings.width = width_;
    settings.height = height_;
    auto opening = backends.openEncoder(settings);
    if (!opening.backend) throw VideoError::noHardwareEncoder(codec_, width_, height_, opening.status);
    state_->session = std::move(opening.backend);
    state_->bitsPerSecond = settings.bitsPerSecond;
    state_->framesPerSecond = settings.framesPerSecond;
}

VideoEncoder::~VideoEncoder() { invalidate(); }

void VideoEncoder::setOnFrame(OnFrame onFrame) {
    std::lock_guard guard(state_->lock);
    state_->onFrame = std::move(onFrame);
}

bool VideoEncoder::encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs,
                          std::uint32_t captureTimeMs, bool forceKeyframe) {
    std::shared_ptr<VideoEncoderBackend> session;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->session) return false;
        if (state_->inFlight >= maxFramesInFlight && !forceKeyframe) return false;
        ++state_->inFlight;
        session = state_->session;
    }
    auto ticket = std::make_shared<Ticket>();
    std::weak_ptr<State> weak = state_;
    const VideoCodec codec = codec_;
    const std::int32_t status = session->encode(
        picture, presentationTimeUs, forceKeyframe,
        [weak, ticket, codec, captureTimeMs](std::int32_t status, std::optional<EncodedSample> sample) {
            auto state = weak.lock();
            if (!state || !ticket->settle()) return;
            release(*state);
            if (status != 0 || !sample) return;
            auto output = buildOutput(codec, *sample, captureTimeMs);
            if (!output) return;
            OnFrame onFrame;
            {
                std::lock_guard guard(state->lock);
                onFrame = state->onFrame;
            }
            if (onFrame) onFrame(*output);
        });
    if (status == 0) return true;
    if (ticket->settle()) release(*state_);
    return false;
}

void VideoEncoder::update(int bitsPerSecond, int framesPerSecond) {
    std::shared_ptr<VideoEncoderBackend> session;
    {
        std::lock_guard guard(state_->lock);
        const bool changed = bitsPerSecond != state_->bitsPerSecond || framesPerSecond != state_->framesPerSecond;
        state_->bitsPerSecond = bitsPerSecond;
        state_->framesPerSecond = framesPerSecond;
        if (!changed) return;
        session = state_->session;
    }
    if (session) session->setRates(bitsPerSecond, framesPerSecond);
}

void VideoEncoder::invalidate() {
    std::shared_ptr<VideoEncoderBackend> session;
    {
        std::lock_guard guard(state_->lock);
        session = std::move(state_->session);
    }
    if (session) session->invalidate();
}

int VideoEncoder::inFlightForTesting() const {
    std::lock_guard guard(state_->lock);
    return state_->inFlight;
}

}  // namespace OrbenvaileMedia
