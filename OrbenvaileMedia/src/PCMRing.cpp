#include "OrbenvaileMedia/PCMRing.hpp"

#include <algorithm>
#include <stdexcept>

namespace OrbenvaileMedia {

PCMRing::PCMRing(std::size_t capacity) : samples_(capacity, 0.0f) {
    if (capacity == 0) throw std::invalid_argument("a PCM ring needs room for at least one sample");
}

std::size_t PCMRing::read(std::span<float> dest) {
    const std::size_t cap = samples_.size();
    const std::size_t m = std::min(dest.size(), available_);
    const std::size_t first = std::min(m, cap - head_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(head_), first, dest.begin());
    std::copy_n(samples_.begin(), m - first, dest.begin() + static_cast<std::ptrdiff_t>(first));
    head_ = (head_ + m) % cap;
    available_ -= m;
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(m), dest.end(), 0.0f);
    return m;
}

std::size_t PCMRing::write(std::span<const float> src) {
    const std::size_t cap = samples_.size();
    std::size_t dropped = 0;
    if (src.size() > cap) {
        dropped = src.size() - cap;
        src = src.subspan(dropped);
    }
    const std::size_t k = src.size();
    if (available_ + k > cap) {
        const std::size_t excess = available_ + k - cap;
        head_ = (head_ + excess) % cap;
        available_ -= excess;
        dropped += excess;
    }
    const std::size_t start = (head_ + available_) % cap;
    const std::size_t first = std::min(k, cap - start);
    std::copy_n(src.begin(), first, samples_.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(first), k - first, samples_.begin());
    available_ += k;
    return dropped;
}

}  // namespace OrbenvaileMedia
