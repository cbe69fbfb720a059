// The lines viewers draw on this computer's screen, without a window: pieces of strokes in
// picture coordinates scaled to the canvas, each finished line opaque for 2 s, fading in the third
// and then dropped. Bounded: a line keeps at most maxPoints points (later ones are dropped) and a
// viewer session at most maxLinesPerSession lines (a new one drops that session's oldest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/Clock.hpp"

namespace Orbenvaile {

class AnnotationLines {
public:
    static constexpr std::size_t maxPoints = 4096;
    static constexpr std::size_t maxLinesPerSession = 256;
    static constexpr dispatch::Micros opaqueFor = 2'000'000;
    static constexpr dispatch::Micros goneAfter = 3'000'000;
    static constexpr dispatch::Micros fadeInterval = 100'000;

    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Line {
        std::vector<Point> points;  // canvas coordinates, origin top-left
        std::optional<dispatch::Micros> endedAt;
    };

    explicit AnnotationLines(const dispatch::Clock& clock) : clock_(clock) {}

    // Adds one piece: `points` normalised 0..1 to the shared display, scaled to a canvas of
    // `width` x `height`.
    void add(std::uint64_t session, std::uint32_t stroke, const std::vector<Point>& points, bool end, double width,
             double height);
    // Drops the lines finished goneAfter ago or longer; true while lines remain.
    bool fade();

    // 1 until 2 s after the end, then falling to 0 at 3 s.
    double opacity(const Line& line) const;

    const std::map<std::string, Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    void clear();

    static std::string key(std::uint64_t session, std::uint32_t stroke);

private:
    const dispatch::Clock& clock_;
    std::map<std::string, Line> lines_;
    std::map<std::uint64_t, std::deque<std::string>> order_;  // each session's lines, oldest first
};

}  // namespace Orbenvaile
