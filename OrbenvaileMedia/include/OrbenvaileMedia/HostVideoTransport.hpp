// The host pipeline's only view of whatever sends its media for one viewer session: what to do
// with the next frame, and where encoded frames and sound go.
#pragma once

#include <cstdint>
#include <optional>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia {

// What the encoder is to do with the frame it is about to encode.
struct FrameDecision {
    bool encode = false;
    bool forceKeyframe = false;
    // Encode this frame with a new encoder session at bitsPerSecond (its first frame a keyframe).
    bool restartEncoder = false;
    // The new session's quantiser floor; used only with restartEncoder.
    std::optional<std::int64_t> minAllowedFrameQP;
    std::int64_t bitsPerSecond = 0;
    std::int64_t framesPerSecond = 0;
    // Held back: ask again with the latest frame after this many milliseconds.
    std::optional<std::uint32_t> retryAfterMs;
    bool operator==(const FrameDecision&) const = default;
};

class HostVideoTransport {
public:
    virtual ~HostVideoTransport() = default;
    // `idle`: the screen did not change since the last frame.
    virtual FrameDecision frameDecision(bool idle) = 0;
    // One Annex B frame; captureTimeMs on the media clock (32 bits, wrapping).
    virtual void submitVideo(ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) = 0;
    // One 20 ms Opus packet; stream 0 is the system's sound, 1 the microphone.
    virtual void submitAudio(ByteView packet, std::uint8_t stream, std::uint32_t captureTimeMs) {
        (void)packet;
        (void)stream;
        (void)captureTimeMs;
    }
};

}  // namespace OrbenvaileMedia
