// The pixels of one output of the headless seat, as its screencopy (grim, wlr-screencopy) gives them,
// and where the control banner lies in them: the compositor's own picture, not a toolkit's word.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/wayland/WaylandSeat.hpp"

namespace OrbenvaileWaylandTesting {

struct OutputPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
    }
};

// `output` of `seat` now (grim writes it as PPM to `file`); none when grim failed.
inline std::optional<OutputPicture> outputPicture(const WaylandSeat& seat, const std::string& output,
                                                  const std::filesystem::path& file) {
    using namespace std::chrono_literals;
    if (runProgram({"grim", "-t", "ppm", "-o", output, file.string()}, seat.environment(), 20s) != 0)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    OutputPicture p;
    in >> magic >> p.width >> p.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return std::nullopt;
    p.rgb.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    if (!in) return std::nullopt;
    return p;
}

// The banner's red (at its opacity) over the desktop's dark background, which its exclusive zone
// leaves under it.
inline bool bannerRed(std::uint32_t c) {
    const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
    return std::abs(r - 237) <= 14 && std::abs(g - 57) <= 16 && std::abs(b - 47) <= 16;
}

struct BannerBox {
    int left, top, right, bottom;  // inclusive
};

// Where the control banner lies in `p`: a red capsule 8 pixels below the top edge, centred.
inline std::optional<BannerBox> bannerIn(const OutputPicture& p) {
    const int row = 12;  // through the capsule's padding, above its words
    if (p.height <= row) return std::nullopt;
    int bestStart = 0, bestLength = 0;
    for (int x = 0, start = 0; x <= p.width; ++x) {
        if (x < p.width && bannerRed(p.at(x, row))) continue;
        if (x - start > bestLength) bestStart = start, bestLength = x - start;
        start = x + 1;
    }
    if (bestLength < 100 || std::abs(bestStart + bestLength / 2 - p.width / 2) > 2) return std::nullopt;
    const int column = bestStart + 20;
    int top = row, bottom = row;
    while (top > 0 && bannerRed(p.at(column, top - 1))) --top;
    while (bottom + 1 < p.height && bannerRed(p.at(column, bottom + 1))) ++bottom;
    if (top < 6 || top > 10) return std::nullopt;
    return BannerBox{bestStart, top, bestStart + bestLength - 1, bottom};
}

// Where to click the banner's Stop: in the white capsule at its right end, found from the banner's
// right edge along its middle row.
inline std::optional<std::pair<int, int>> stopIn(const OutputPicture& p, const BannerBox& box) {
    const int row = (box.top + box.bottom) / 2;
    for (int x = box.right + 8; x > box.left; --x) {
        const std::uint32_t c = p.at(x, row);
        if ((c >> 16) >= 245 && ((c >> 8) & 0xFF) >= 245 && (c & 0xFF) >= 245) return std::pair{x - 4, row};
    }
    return std::nullopt;
}

}  // namespace OrbenvaileWaylandTesting
