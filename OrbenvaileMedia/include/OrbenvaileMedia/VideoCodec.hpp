// The two video codecs, their wire names, their encoders' size limits and the host's choice
// among a viewer's decoders.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrbenvaileMedia {

enum class VideoCodec { hevc, h264 };

inline constexpr std::array<VideoCodec, 2> allVideoCodecs{VideoCodec::hevc, VideoCodec::h264};

struct VideoSize {
    int width = 0;
    int height = 0;
    bool operator==(const VideoSize&) const = default;
};

// "hevc" or "h264".
std::string_view wireName(VideoCodec codec);
// The exact, case-sensitive wire name, or none.
std::optional<VideoCodec> videoCodecFromWireName(std::string_view name);
// 4096 x 2304 for h264; none for hevc.
std::optional<VideoSize> maxSize(VideoCodec codec);

// hevc when the viewer's list is empty or names "hevc" anywhere, else h264 when it names "h264",
// else hevc.
VideoCodec choose(const std::vector<std::string>& decoderWireNames);

// The size an encoder of this codec is made at for a requested size: h264 beyond its limit is
// scaled down to fit; every size is made even and at least 2.
VideoSize fitted(VideoCodec codec, int width, int height);

}  // namespace OrbenvaileMedia
