#include "OrbenvaileMedia/MicGate.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileMedia {

float MicGate::levelDb(std::span<const float> samples) {
    if (samples.empty()) return -140.0f;
    float sum = 0.0f;
    for (float s : samples) sum += s * s;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    return 20.0f * std::log10(std::max(1e-7f, rms));
}

std::vector<float> MicGate::process(std::span<const float> samples, double timeSeconds) {
    return process(samples, levelDb(samples), timeSeconds);
}

std::vector<float> MicGate::process(std::span<const float> samples, float judgedDb, double timeSeconds) {
    levelDb_ = judgedDb;
    const auto pass = [&] { return std::vector<float>(samples.begin(), samples.end()); };
    const auto silence = [&] { return std::vector<float>(samples.size(), 0.0f); };
    if (!isEnabled) {
        isOpen_ = true;
        return pass();
    }
    if (levelDb_ >= thresholdDb) {
        lastLoudAt_ = timeSeconds;
        isOpen_ = true;
        return pass();
    }
    if (timeSeconds - lastLoudAt_ > releaseSeconds) {
        isOpen_ = false;
        return silence();
    }
    return isOpen_ ? pass() : silence();
}

}  // namespace OrbenvaileMedia
