// The level the microphone's gate judges: that of the last stretch of sound as long as one tap
// buffer of the graph's ask (4800 frames at the input's rate, 100 ms at 48 kHz), not of the 20 ms
// packet alone. The back-ends hand the input on packet by packet, and a key's click of 20 ms or
// less fills a fifth of a 100 ms stretch but a whole packet, so it would read about 7 dB louder and
// typing would open the gate. Rolling: each sample is added once and taken off once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace OrbenvaileMedia {

class MicLevelWindow {
public:
    // The converted (48 kHz) length of one tap buffer of the graph's ask at `inputSampleRate`.
    static std::size_t framesFor(double inputSampleRate);

    MicLevelWindow() = default;
    explicit MicLevelWindow(std::size_t frames);

    std::size_t frames() const { return ring_.size(); }

    // Takes the next samples and returns the level (as MicGate::levelDb) of the last frames() of
    // all samples seen, these included: of all of them while fewer have come, and of these alone
    // when they are more.
    float add(std::span<const float> samples);
    // Forgets what came (a new stream starts).
    void clear();

private:
    void push(std::span<const float> samples);

    std::vector<float> ring_;  // the last samples, oldest at next_ once full
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    double sumSquares_ = 0.0;  // of what the ring holds
};

}  // namespace OrbenvaileMedia
