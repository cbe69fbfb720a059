#include "testing/media/AudioSignals.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace OrbenvaileMediaTesting {

std::vector<float> tone(double frequency, double sampleRate, int channels, std::size_t frames, float amplitude) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
        for (int c = 0; c < channels; ++c) out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
    }
    return out;
}

double toneAmplitude(std::span<const float> samples, int channels, int channel, double sampleRate, double frequency) {
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    if (frames == 0) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double s0 = samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(frames);
}

double loudestOf(std::span<const float> samples, int channels, int channel, double sampleRate,
                 std::span<const double> candidates) {
    double best = 0.0;
    double bestAmp = -1.0;
    for (double f : candidates) {
        const double a = toneAmplitude(samples, channels, channel, sampleRate, f);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

std::vector<float> channel(std::span<const float> samples, int channels, int which) {
    std::vector<float> out;
    out.reserve(samples.size() / static_cast<std::size_t>(channels));
    for (std::size_t i = static_cast<std::size_t>(which); i < samples.size(); i += static_cast<std::size_t>(channels)) {
        out.push_back(samples[i]);
    }
    return out;
}

float peak(std::span<const float> samples) {
    float p = 0.0f;
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace OrbenvaileMediaTesting
