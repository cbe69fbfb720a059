// How a back-end hands its input to a tap: the input's pieces, as the device gives them, gathered
// into whole packets of one Opus packet's time (20 ms) at the tap's rate, each handed on as soon
// as it is whole and none longer than the tap asked for. The microphone capture encodes a buffer
// at once, so bigger buffers would send several packets in one burst, and a receiver's jitter
// buffer runs dry between bursts.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "OrbenvaileMedia/platform/AudioEngine.hpp"

namespace OrbenvaileMedia {

class TapGatherer {
public:
    // The frames each buffer carries for a tap in `format` that asked for `asked` frames.
    static std::size_t bufferFrames(const AudioFormat& format, std::size_t asked);

    TapGatherer() = default;
    TapGatherer(const AudioFormat& format, std::size_t asked);

    std::size_t frames() const { return frames_; }
    // Takes the input's next samples (interleaved in the tap's format) and returns the buffers now
    // whole, in order, to be handed on at once; the rest waits for the next piece.
    std::vector<AudioBuffer> add(std::span<const float> samples);
    // Forgets what waits (a new stream starts).
    void clear() { pending_.clear(); }

private:
    AudioFormat format_;
    std::size_t frames_ = 0;
    std::vector<float> pending_;
};

}  // namespace OrbenvaileMedia
