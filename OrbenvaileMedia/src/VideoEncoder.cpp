#include "OrbenvaileMedia/VideoEncoder.hpp"

#include <algorithm>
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
    // Shared so that handing a frame on copies a pointer, not the callable.
    std::shared_ptr<const OnFrame> onFrame;        // guarded by lock
    // Frames handed to the session and not yet settled, by ticket. A frame is settled once,
    // whichever of the refusal and the completion comes first: a back-end that both refuses a
    // frame and reports it cannot make the count fall twice.
    std::vector<std::uint64_t> unsettled;          // guarded by lock
    std::uint64_t nextTicket = 0;                  // guarded by lock
    std::vector<Data> spareFrames;                 // guarded by lock: room of frames handed on
};

namespace {

constexpr std::size_t kSpareFrames = 4;

// True the first time for a ticket; the frame then no longer counts as in flight.
bool settle(VideoEncoder::State& state, std::uint64_t ticket) {
    std::lock_guard guard(state.lock);
    const auto it = std::find(state.unsettled.begin(), state.unsettled.end(), ticket);
    if (it == state.unsettled.end()) return false;
    state.unsettled.erase(it);
    --state.inFlight;
    return true;
}

// One pass from the back-end's length-prefixed units to the Annex B frame, into `frame` (its room
// reused); false for a malformed sample.
bool buildOutput(VideoCodec codec, const EncodedSample& sample, Data& frame) {
    const ByteView bytes = sample.data;
    if (sample.nalLengthSize < 1 || sample.nalLengthSize > 4) return false;
    const auto size = static_cast<std::size_t>(sample.nalLengthSize);
    std::vector<Data> parameterSets;
    if (sample.isKeyframe) {
        parameterSets = codec == VideoCodec::h264 ? H264SPS::rewritingSPS(sample.parameterSets) : sample.parameterSets;
    }
    // Each unit's prefix becomes a 4-byte start code; there are at most bytes / size units.
    std::size_t total = bytes.size() + (4 - size) * (bytes.size() / size + 1);
    for (const auto& unit : parameterSets) total += AnnexB::startCode.size() + unit.size();
    frame.clear();
    frame.reserve(total);
    auto append = [&frame](ByteView unit) {
        frame.insert(frame.end(), AnnexB::startCode.begin(), AnnexB::startCode.end());
        frame.insert(frame.end(), unit.begin(), unit.end());
    };
    for (const auto& unit : parameterSets) append(unit);
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < size) return false;
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | bytes[at + i];
        at += size;
        if (bytes.size() - at < length) return false;
        const ByteView unit = bytes.subspan(at, length);
        at += length;
        // Parameter sets the stream carries in-band are dropped: keyframes get the session's own.
        if (!NalTypes::isParameterSet(codec, unit)) append(unit);
    }
    return true;
}

// What a frame's completion carries: small enough to stay inside it.
struct FrameDone {
    std::weak_ptr<VideoEncoder::State> weak;
    std::uint64_t ticket;
    VideoCodec codec;
    std::uint32_t captureTimeMs;

    void operator()(std::int32_t status, std::optional<EncodedSample>&& sample) const {
        auto state = weak.lock();
        if (!state || !settle(*state, ticket)) return;
        if (status != 0 || !sample) return;
        std::shared_ptr<const VideoEncoder::OnFrame> onFrame;
        VideoEncoder::Output output;
        {
            std::lock_guard guard(state->lock);
            onFrame = state->onFrame;
            if (!state->spareFrames.empty()) {
                output.payload = std::move(state->spareFrames.back());
                state->spareFrames.pop_back();
            }
        }
        if (buildOutput(codec, *sample, output.payload)) {
            output.isKeyframe = sample->isKeyframe;
            output.captureTimeMs = captureTimeMs;
            if (onFrame && *onFrame) (*onFrame)(output);
        }
        std::lock_guard guard(state->lock);
        if (state->spareFrames.size() < kSpareFrames) state->spareFrames.push_back(std::move(output.payload));
    }
};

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
    state_->unsettled.reserve(maxFramesInFlight + 1);
    state_->spareFrames.reserve(kSpareFrames);
}

VideoEncoder::~VideoEncoder() { invalidate(); }

void VideoEncoder::setOnFrame(OnFrame onFrame) {
    std::lock_guard guard(state_->lock);
    state_->onFrame = std::make_shared<const OnFrame>(std::move(onFrame));
}

bool VideoEncoder::encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs,
                          std::uint32_t captureTimeMs, bool forceKeyframe) {
    std::shared_ptr<VideoEncoderBackend> session;
    std::uint64_t ticket = 0;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->session) return false;
        if (state_->inFlight >= maxFramesInFlight && !forceKeyframe) return false;
        ++state_->inFlight;
        ticket = state_->nextTicket++;
        state_->unsettled.push_back(ticket);
        session = state_->session;
    }
    const std::int32_t status =
        session->encode(picture, presentationTimeUs, forceKeyframe, FrameDone{state_, ticket, codec_, captureTimeMs});
    if (status == 0) return true;
    settle(*state_, ticket);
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
