// A ring of float samples between the player's 20 ms mixing and the audio device's own rhythm.
// A plain value: the owner locks.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace OrbenvaileMedia {

class PCMRing {
public:
    explicit PCMRing(std::size_t capacity);

    std::size_t capacity() const { return samples_.size(); }
    std::size_t available() const { return available_; }

    // Copies up to dest.size() unread samples, oldest first, and zero-fills the rest of `dest`.
    // Returns the number of samples copied.
    std::size_t read(std::span<float> dest);

    // Appends the samples. What does not fit overwrites the oldest unread samples (more than the
    // capacity keeps only the last `capacity`). Returns the number of samples dropped.
    std::size_t write(std::span<const float> src);

private:
    std::vector<float> samples_;
    std::size_t head_ = 0;
    std::size_t available_ = 0;
};

}  // namespace OrbenvaileMedia
