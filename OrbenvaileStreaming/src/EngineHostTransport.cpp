#include "OrbenvaileStreaming/EngineHostTransport.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace OrbenvaileStreaming {

EngineHostTransport::EngineHostTransport(std::shared_ptr<OrbenvaileEngine::HostEngineProtocol> engine,
                                         std::uint64_t session)
    : engine_(std::move(engine)), session_(session) {}

OrbenvaileMedia::FrameDecision EngineHostTransport::convert(const OrbenvaileEngine::FrameDecision& decision) {
    constexpr auto signedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    OrbenvaileMedia::FrameDecision out;
    out.encode = decision.encode;
    out.forceKeyframe = decision.forceKeyframe;
    out.restartEncoder = decision.restartEncoder;
    if (decision.minAllowedFrameQp) out.minAllowedFrameQP = *decision.minAllowedFrameQp;
    out.bitsPerSecond = static_cast<std::int64_t>(std::min(decision.bitsPerSecond, signedMax));
    out.framesPerSecond = decision.framesPerSecond;
    out.retryAfterMs = decision.retryAfterMs;
    return out;
}

OrbenvaileMedia::FrameDecision EngineHostTransport::frameDecision(bool idle) {
    return convert(engine_->frameDecision(session_, idle));
}

void EngineHostTransport::submitVideo(OrbenvaileMedia::ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) {
    // The engine counts the frame as captured now; the pipeline's own time goes only to onSubmitted.
    const auto id = engine_->submitVideo(session_, OrbenvaileEngine::Data(frame.begin(), frame.end()), isKeyframe);
    if (id && onSubmitted_) onSubmitted_(*id, captureTimeMs);
}

void EngineHostTransport::submitAudio(OrbenvaileMedia::ByteView packet, std::uint8_t stream, std::uint32_t) {
    engine_->submitAudio(session_, OrbenvaileEngine::Data(packet.begin(), packet.end()), stream);
}

void EngineHostTransport::announce(OrbenvaileMedia::VideoCodec codec, std::int64_t width, std::int64_t height,
                                   std::uint32_t display, std::optional<std::int64_t> sourceWidth,
                                   std::optional<std::int64_t> sourceHeight) {
    OrbenvaileEngine::StreamInfo stream;
    stream.display = display;
    stream.width = width;
    stream.height = height;
    stream.sourceWidth = sourceWidth.value_or(width);
    stream.sourceHeight = sourceHeight.value_or(height);
    stream.codec = std::string(OrbenvaileMedia::wireName(codec));
    engine_->sendStream(session_, stream);
}

}  // namespace OrbenvaileStreaming
