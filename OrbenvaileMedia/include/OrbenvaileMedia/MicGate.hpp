// The microphone's noise gate: silences the microphone while its level stays below a threshold,
// opens at once on a loud buffer and closes again on the first quiet buffer that comes more than
// `releaseSeconds` after the last loud one. A plain value; the capture keeps it under its lock and
// has it judge each packet by the level of the last stretch of sound (MicLevelWindow).
#pragma once

#include <limits>
#include <span>
#include <vector>

namespace OrbenvaileMedia {

class MicGate {
public:
    MicGate(bool isEnabled, float thresholdDb, double releaseSeconds)
        : isEnabled(isEnabled), thresholdDb(thresholdDb), releaseSeconds(releaseSeconds) {}

    bool isEnabled;
    float thresholdDb;      // dB relative to full scale; at or above counts as loud
    double releaseSeconds;  // how long the gate stays open after the last loud buffer

    bool isOpen() const { return isOpen_; }
    // The level the last buffer was judged by.
    float levelDb() const { return levelDb_; }

    // 20 x log10 of the root mean square with a floor of 1e-7; -140 for no samples.
    static float levelDb(std::span<const float> samples);

    // The samples to encode for a buffer taken at `timeSeconds`: the samples or as many zeros,
    // judged by the buffer's own level.
    std::vector<float> process(std::span<const float> samples, double timeSeconds);
    // The same, judged by `judgedDb`.
    std::vector<float> process(std::span<const float> samples, float judgedDb, double timeSeconds);

    bool operator==(const MicGate&) const = default;

private:
    bool isOpen_ = true;
    float levelDb_ = -100.0f;
    double lastLoudAt_ = -std::numeric_limits<double>::infinity();
};

}  // namespace OrbenvaileMedia
