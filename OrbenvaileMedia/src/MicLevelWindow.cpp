#include "OrbenvaileMedia/MicLevelWindow.hpp"

#include <algorithm>
#include <cmath>

#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/platform/AudioEngine.hpp"

namespace OrbenvaileMedia {
namespace {

// As MicGate::levelDb, from a sum of squares kept in double.
float levelOf(double sumSquares, std::size_t count) {
    if (count == 0) return -140.0f;
    const auto rms = static_cast<float>(std::sqrt(std::max(0.0, sumSquares) / static_cast<double>(count)));
    return 20.0f * std::log10(std::max(1e-7f, rms));
}

double square(float s) { return static_cast<double>(s) * static_cast<double>(s); }  // exact in double

// The sum of term(i) over [0, n), in four lanes so the adds need not wait on each other.
template <typename Term>
double sumOf(std::size_t n, Term term) {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) lanes[k] += term(i + k);
    }
    for (; i < n; ++i) lanes[0] += term(i);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

double sumSquares(std::span<const float> samples) {
    return sumOf(samples.size(), [&](std::size_t i) { return square(samples[i]); });
}

// What the sum of squares gains when `added` takes the place of `taken`, sample for sample.
double changeOfSquares(std::span<const float> added, std::span<const float> taken) {
    return sumOf(added.size(), [&](std::size_t i) { return square(added[i]) - square(taken[i]); });
}

}  // namespace

std::size_t MicLevelWindow::framesFor(double inputSampleRate) {
    // No more than a second of sound, whatever rate a device claims.
    const double rate = std::max(inputSampleRate, static_cast<double>(AudioEngine::tapFrames));
    return static_cast<std::size_t>(static_cast<double>(AudioEngine::tapFrames) * (OpusCodec::sampleRate / rate));
}

MicLevelWindow::MicLevelWindow(std::size_t frames) : ring_(frames, 0.0f) {}

void MicLevelWindow::clear() {
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    next_ = 0;
    filled_ = 0;
    sumSquares_ = 0.0;
}

void MicLevelWindow::push(std::span<const float> samples) {
    while (!samples.empty()) {
        // Up to the ring's end at a time.
        const std::size_t n = std::min(samples.size(), ring_.size() - next_);
        const auto into = std::span<float>(ring_).subspan(next_, n);
        sumSquares_ += changeOfSquares(samples.first(n), into);
        std::copy_n(samples.begin(), n, into.begin());
        samples = samples.subspan(n);
        filled_ = std::min(filled_ + n, ring_.size());
        next_ += n;
        if (next_ == ring_.size()) {
            next_ = 0;
            // Once a round, the sum afresh: what adding and taking off rounds never piles up.
            sumSquares_ = sumSquares(ring_);
        }
    }
}

float MicLevelWindow::add(std::span<const float> samples) {
    if (samples.size() >= ring_.size()) {
        // A buffer as long as the stretch or longer is judged whole, as it came.
        const double own = sumSquares(samples);
        clear();
        push(samples.last(ring_.size()));
        return levelOf(own, samples.size());
    }
    push(samples);
    return levelOf(sumSquares_, filled_);
}

}  // namespace OrbenvaileMedia
