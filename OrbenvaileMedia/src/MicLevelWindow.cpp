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

void MicLevelWindow::push(float sample) {
    sumSquares_ += square(sample) - square(ring_[next_]);
    ring_[next_] = sample;
    filled_ = std::min(filled_ + 1, ring_.size());
    if (++next_ == ring_.size()) {
        next_ = 0;
        // Once a round, the sum afresh: what adding and taking off rounds never piles up.
        sumSquares_ = 0.0;
        for (float s : ring_) sumSquares_ += square(s);
    }
}

float MicLevelWindow::add(std::span<const float> samples) {
    if (samples.size() >= ring_.size()) {
        // A buffer as long as the stretch or longer is judged whole, as it came.
        double own = 0.0;
        for (float s : samples) own += square(s);
        clear();
        for (float s : samples.last(ring_.size())) push(s);
        return levelOf(own, samples.size());
    }
    for (float s : samples) push(s);
    return levelOf(sumSquares_, filled_);
}

}  // namespace OrbenvaileMedia
