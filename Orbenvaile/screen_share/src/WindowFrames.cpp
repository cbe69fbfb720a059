#include "Orbenvaile/screen_share/WindowFrames.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace Orbenvaile::screen_share {

namespace {

// Far beyond any desktop; keeps the arithmetic below in range.
constexpr int coordinateLimit = 1'000'000;

bool readInt(std::string_view& text, int& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::int64_t overlap(const FrameRect& a, const FrameRect& b) {
    const std::int64_t w = std::int64_t{std::min(a.x + a.width, b.x + b.width)} - std::max(a.x, b.x);
    const std::int64_t h = std::int64_t{std::min(a.y + a.height, b.y + b.height)} - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from the frame's centre to the area.
std::int64_t distance(const FrameRect& frame, const FrameRect& area) {
    const std::int64_t cx = std::int64_t{frame.x} + frame.width / 2;
    const std::int64_t cy = std::int64_t{frame.y} + frame.height / 2;
    const std::int64_t dx = std::max<std::int64_t>({area.x - cx, 0, cx - (std::int64_t{area.x} + area.width)});
    const std::int64_t dy = std::max<std::int64_t>({area.y - cy, 0, cy - (std::int64_t{area.y} + area.height)});
    return dx * dx + dy * dy;
}

}  // namespace

std::string viewerFrameName(const std::string& sessionID) { return "ScreenShareViewer-" + sessionID; }

std::string frameKey(std::string_view name) { return "WindowFrame " + std::string(name); }

std::string frameText(const FrameRect& frame) {
    return std::to_string(frame.x) + " " + std::to_string(frame.y) + " " + std::to_string(frame.width) + " " +
           std::to_string(frame.height);
}

std::optional<FrameRect> parseFrame(std::string_view text) {
    FrameRect f;
    if (!readInt(text, f.x) || !readInt(text, f.y) || !readInt(text, f.width) || !readInt(text, f.height))
        return std::nullopt;
    if (!text.empty()) return std::nullopt;
    const auto inRange = [](int v) { return v > -coordinateLimit && v < coordinateLimit; };
    if (!inRange(f.x) || !inRange(f.y) || f.width <= 0 || f.height <= 0 || f.width >= coordinateLimit ||
        f.height >= coordinateLimit)
        return std::nullopt;
    return f;
}

FrameRect frameOnScreen(const FrameRect& frame, const std::vector<FrameRect>& workAreas) {
    const FrameRect* best = nullptr;
    std::int64_t bestOverlap = 0;
    for (const auto& area : workAreas) {
        if (area.width <= 0 || area.height <= 0) continue;
        const std::int64_t o = overlap(frame, area);
        if (o > bestOverlap) {
            bestOverlap = o;
            best = &area;
        }
    }
    if (best == nullptr) {
        std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
        for (const auto& area : workAreas) {
            if (area.width <= 0 || area.height <= 0) continue;
            const std::int64_t d = distance(frame, area);
            if (d < nearest) {
                nearest = d;
                best = &area;
            }
        }
    }
    if (best == nullptr) return frame;
    FrameRect out;
    out.width = std::min(frame.width, best->width);
    out.height = std::min(frame.height, best->height);
    out.x = std::clamp(frame.x, best->x, best->x + best->width - out.width);
    out.y = std::clamp(frame.y, best->y, best->y + best->height - out.height);
    return out;
}

std::optional<FrameRect> FrameStore::load(std::string_view name) const {
    const auto text = defaults_.string(frameKey(name));
    if (!text) return std::nullopt;
    return parseFrame(*text);
}

bool FrameStore::save(std::string_view name, const FrameRect& frame) {
    return defaults_.setString(frameKey(name), frameText(frame));
}

}  // namespace Orbenvaile::screen_share
