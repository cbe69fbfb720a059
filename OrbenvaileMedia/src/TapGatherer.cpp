#include "OrbenvaileMedia/platform/TapGatherer.hpp"

#include <algorithm>
#include <cmath>

#include "OrbenvaileMedia/OpusCodec.hpp"

namespace OrbenvaileMedia {

std::size_t TapGatherer::bufferFrames(const AudioFormat& format, std::size_t asked) {
    if (!format.usable() || asked == 0) return 0;
    const auto packet = static_cast<std::size_t>(
        std::max(1.0, std::round(OpusCodec::framesPerPacket * format.sampleRate / OpusCodec::sampleRate)));
    return std::min(packet, asked);
}

TapGatherer::TapGatherer(const AudioFormat& format, std::size_t asked)
    : format_(format), frames_(bufferFrames(format, asked)) {}

std::vector<AudioBuffer> TapGatherer::add(std::span<const float> samples) {
    std::vector<AudioBuffer> whole;
    const std::size_t chunk = frames_ * static_cast<std::size_t>(std::max(format_.channels, 0));
    if (chunk == 0) return whole;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    for (; pending_.size() - used >= chunk; used += chunk) {
        const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(used);
        whole.push_back({format_, std::vector<float>(from, from + static_cast<std::ptrdiff_t>(chunk))});
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return whole;
}

}  // namespace OrbenvaileMedia
