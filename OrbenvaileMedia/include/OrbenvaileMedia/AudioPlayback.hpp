// The viewer pipeline's seam to the audio player that plays a host's sound: Opus packets per
// stream in, played through adaptive jitter buffers. The audio module's player sits behind it.
#pragma once

#include <cstdint>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia {

class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    // Throws when the output cannot start.
    virtual void start() = 0;
    virtual void stop() = 0;
    // One packet of a stream; any thread.
    virtual void push(std::uint8_t stream, std::uint16_t seq, ByteView payload) = 0;
    virtual void setTargetDepth(int ms) = 0;
    // Drops a stream's decoder and buffered packets; nothing for a stream it does not have.
    virtual void removeStream(std::uint8_t stream) = 0;
};

}  // namespace OrbenvaileMedia
