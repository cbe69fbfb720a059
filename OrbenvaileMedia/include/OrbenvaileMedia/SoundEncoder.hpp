// The host pipeline's seam to the Opus encoder of the system's sound: 48 kHz interleaved float
// blocks in, 20 ms packets out. The audio module's Opus codec sits behind it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia {

class SoundEncoder {
public:
    virtual ~SoundEncoder() = default;
    // Zero or more whole 20 ms packets for one block; samples short of a packet wait for the next
    // block. Throws on an encoding error.
    virtual std::vector<Data> encode(const std::vector<float>& interleaved) = 0;
};

// Makes an encoder for `channels` at `bitsPerSecond`; throws when it cannot.
using SoundEncoderFactory = std::function<std::unique_ptr<SoundEncoder>(int channels, int bitsPerSecond)>;

}  // namespace OrbenvaileMedia
