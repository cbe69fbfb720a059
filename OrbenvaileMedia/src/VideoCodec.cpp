#include "OrbenvaileMedia/VideoCodec.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileMedia {
namespace {

int evenDown(int v) { return v & ~1; }

}  // namespace

std::string_view wireName(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

std::optional<VideoCodec> videoCodecFromWireName(std::string_view name) {
    for (const auto codec : allVideoCodecs) {
        if (wireName(codec) == name) return codec;
    }
    return std::nullopt;
}

std::optional<VideoSize> maxSize(VideoCodec codec) {
    if (codec == VideoCodec::h264) return VideoSize{4096, 2304};
    return std::nullopt;
}

VideoCodec choose(const std::vector<std::string>& decoderWireNames) {
    if (decoderWireNames.empty()) return VideoCodec::hevc;
    const auto has = [&](std::string_view n) {
        return std::find(decoderWireNames.begin(), decoderWireNames.end(), n) != decoderWireNames.end();
    };
    if (has("hevc")) return VideoCodec::hevc;
    if (has("h264")) return VideoCodec::h264;
    return VideoCodec::hevc;
}

VideoSize fitted(VideoCodec codec, int width, int height) {
    const auto limit = maxSize(codec);
    if (limit && width > 0 && height > 0 && (height > limit->height || width > limit->width)) {
        const double scale = std::min(static_cast<double>(limit->height) / height,
                                      static_cast<double>(limit->width) / width);
        const double w = std::round(width * scale);  // halves away from zero
        const double h = std::round(height * scale);
        const int fw = w < 2 ? 2 : std::min(evenDown(static_cast<int>(w)), limit->width);
        const int fh = h < 2 ? 2 : std::min(evenDown(static_cast<int>(h)), limit->height);
        return {fw, fh};
    }
    return {std::max(2, evenDown(width)), std::max(2, evenDown(height))};
}

}  // namespace OrbenvaileMedia
