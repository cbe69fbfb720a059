// The pure checks and clamps the host applies to what a viewer sends after admission.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbenvaile::session {

// Caps lock, shift, control, option, command and function; every other bit is dropped.
inline constexpr std::uint64_t kModifierMask = 0x9F0000;
inline constexpr std::size_t kMaxTextUnits = 256;     // UTF-16 code units of one text input
inline constexpr std::size_t kMaxDrawPoints = 64;     // points looked at per draw message
inline constexpr double kMaxScrollDelta = 10000.0;

inline std::uint64_t mask_modifiers(std::uint64_t modifiers) { return modifiers & kModifierMask; }

// A position on the picture clamped to [0, 1]; nothing when either coordinate is not finite.
struct Position {
    double x = 0;
    double y = 0;
};
std::optional<Position> clamp_position(double x, double y);

std::int64_t clamp_clicks(std::int64_t clicks);           // [1, 3]
std::optional<double> clamp_scroll_delta(double delta);    // [-10000, 10000]; nothing when not finite

// Cuts a text to at most max_units UTF-16 code units without splitting a surrogate pair;
// unpaired surrogates and bytes that are not UTF-8 become U+FFFD.
std::string cut_text_utf16(std::string_view text, std::size_t max_units = kMaxTextUnits);

// Of the first 64 points, those with finite coordinates, in order, clamped to [0, 1].
template <class Point>
std::vector<Point> sanitize_draw_points(std::span<const Point> points) {
    std::vector<Point> out;
    const std::size_t n = points.size() < kMaxDrawPoints ? points.size() : kMaxDrawPoints;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto p = clamp_position(points[i].x, points[i].y);
        if (!p) continue;
        Point q = points[i];
        q.x = p->x;
        q.y = p->y;
        out.push_back(q);
    }
    return out;
}

double clamp_quiet_below(double fraction);                 // [0, 1]
std::uint32_t clamp_frame_cap(std::int64_t frames_per_second);  // [1, 60]

// A call participant's uid: 1 to 128 printable ASCII characters from '!' to '~'.
bool is_valid_call_uid(std::string_view uid);

}  // namespace orbenvaile::session
