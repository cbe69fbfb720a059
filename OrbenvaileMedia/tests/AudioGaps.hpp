// Gaps in a recorded steady tone, at 10 ms resolution: the windows of 10 ms whose level falls far
// below the tone's, joined into runs, each with its start and length.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace OrbenvaileMediaTesting {

struct AudioGap {
    int startMs = 0;   // from the first window that carries the tone
    int lengthMs = 0;  // a multiple of 10
};

struct GapReport {
    std::vector<AudioGap> gaps;
    double toneRms = 0.0;      // the median level of the windows judged
    int judgedMs = 0;          // from the first to the last window that carries the tone
    double worstSecond = 1.0;  // the quietest whole second's level against the tone's

    int gapMs() const {
        int sum = 0;
        for (const auto& g : gaps) sum += g.lengthMs;
        return sum;
    }
    int longestMs() const {
        int most = 0;
        for (const auto& g : gaps) most = std::max(most, g.lengthMs);
        return most;
    }
    std::string describe() const {
        std::string s = std::to_string(gaps.size()) + " gaps, " + std::to_string(gapMs()) + " ms in " +
                        std::to_string(judgedMs) + " ms, longest " + std::to_string(longestMs()) +
                        " ms, worst second at " + std::to_string(static_cast<int>(std::lround(worstSecond * 100))) +
                        "% of the tone's level";
        std::size_t shown = 0;
        for (const auto& g : gaps) {
            if (shown++ == 12) {
                s += " ...";
                break;
            }
            s += (shown == 1 ? ": " : ", ") + std::to_string(g.startMs) + "+" + std::to_string(g.lengthMs);
        }
        return s;
    }
};

// One channel of interleaved samples at 48 kHz, judged from the first 10 ms window louder than
// `floor` to the last one. A window is a gap when its level is below a quarter of the tone's
// (12 dB down).
inline GapReport findGaps(std::span<const float> samples, int channels, int channel = 0, double floor = 1e-3) {
    constexpr std::size_t window = 480;
    const auto ch = static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / ch;
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= frames; at += window) {
        double sum = 0.0;
        for (std::size_t i = 0; i < window; ++i) {
            const double v = samples[(at + i) * ch + static_cast<std::size_t>(channel)];
            sum += v * v;
        }
        levels.push_back(std::sqrt(sum / window));
    }
    GapReport report;
    const auto first = std::find_if(levels.begin(), levels.end(), [&](double l) { return l > floor; });
    if (first == levels.end()) return report;
    const auto last = std::find_if(levels.rbegin(), levels.rend(), [&](double l) { return l > floor; }).base();
    const std::vector<double> judged(first, last);
    std::vector<double> sorted = judged;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    report.toneRms = sorted[sorted.size() / 2];
    report.judgedMs = static_cast<int>(judged.size()) * 10;
    const double threshold = report.toneRms / 4.0;
    for (std::size_t i = 0; i < judged.size();) {
        if (judged[i] >= threshold) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < judged.size() && judged[end] < threshold) ++end;
        report.gaps.push_back({static_cast<int>(i) * 10, static_cast<int>(end - i) * 10});
        i = end;
    }
    // The quietest run of 100 windows, by its root mean square.
    if (judged.size() >= 100 && report.toneRms > 0.0) {
        double energy = 0.0;
        for (std::size_t i = 0; i < 100; ++i) energy += judged[i] * judged[i];
        double least = energy;
        for (std::size_t i = 100; i < judged.size(); ++i) {
            energy += judged[i] * judged[i] - judged[i - 100] * judged[i - 100];
            least = std::min(least, energy);
        }
        report.worstSecond = std::sqrt(std::max(0.0, least) / 100.0) / report.toneRms;
    }
    return report;
}

}  // namespace OrbenvaileMediaTesting
