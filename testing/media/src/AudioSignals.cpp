#include "testing/media/AudioSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

namespace OrbenvaileMediaTesting {

std::vector<float> tone(double frequency, double sampleRate, int channels, std::size_t frames, float amplitude) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
        for (int c = 0; c < channels; ++c)
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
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
        const double s0 =
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] + coeff * s1 - s2;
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

void playToneIntoPipe(const std::string& fifo, double frequency, const std::atomic<bool>& playing) {
    using namespace std::chrono_literals;
    constexpr int rate = 48000;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    const auto started = std::chrono::steady_clock::now();
    std::int64_t written = 0;
    std::vector<std::int16_t> block(480);
    while (playing) {
        const auto due =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started + 50ms)
                .count() *
            rate / 1'000'000;
        if (written >= due) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        for (std::size_t i = 0; i < block.size(); ++i) {
            const double t = static_cast<double>(written + static_cast<std::int64_t>(i)) / rate;
            block[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * frequency * t));
        }
        // A block is less than PIPE_BUF, so it goes in whole or not at all.
        const auto size = block.size() * sizeof(std::int16_t);
        if (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            written += static_cast<std::int64_t>(block.size());
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    ::close(fd);
}

}  // namespace OrbenvaileMediaTesting
