// Any float input format to 48 kHz mono float through libswresample; channels are averaged.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrbenvaileMedia/platform/AudioEngine.hpp"

struct SwrContext;

namespace OrbenvaileMedia {

class Resampler {
public:
    // None for a format libswresample cannot take.
    static std::unique_ptr<Resampler> make(const AudioFormat& input);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    const AudioFormat& input() const { return input_; }

    // Up to `capacity` converted frames (fewer while the resampler fills); empty on failure.
    std::vector<float> convert(const AudioBuffer& buffer, std::uint32_t capacity);

private:
    Resampler(const AudioFormat& input, SwrContext* context) : input_(input), context_(context) {}
    AudioFormat input_;
    SwrContext* context_;
};

}  // namespace OrbenvaileMedia
