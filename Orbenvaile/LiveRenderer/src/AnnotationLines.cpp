#include "Orbenvaile/LiveRenderer/AnnotationLines.hpp"

#include <algorithm>

namespace Orbenvaile {

std::string AnnotationLines::key(std::uint64_t session, std::uint32_t stroke) {
    return std::to_string(session) + "-" + std::to_string(stroke);
}

void AnnotationLines::add(std::uint64_t session, std::uint32_t stroke, const std::vector<Point>& points, bool end,
                          double width, double height) {
    const std::string k = key(session, stroke);
    auto it = lines_.find(k);
    if (it == lines_.end()) {
        auto& keys = order_[session];
        if (keys.size() >= maxLinesPerSession) {
            lines_.erase(keys.front());
            keys.pop_front();
        }
        keys.push_back(k);
        it = lines_.emplace(k, Line{}).first;
    }
    Line& line = it->second;
    for (const auto& p : points) {
        if (line.points.size() >= maxPoints) break;
        line.points.push_back({p.x * width, p.y * height});
    }
    if (end) line.endedAt = clock_.nowUs();
}

bool AnnotationLines::fade() {
    const auto now = clock_.nowUs();
    for (auto it = lines_.begin(); it != lines_.end();) {
        const auto& ended = it->second.endedAt;
        if (ended && now - *ended >= goneAfter) {
            const auto session = std::stoull(it->first.substr(0, it->first.find('-')));
            auto& keys = order_[session];
            keys.erase(std::find(keys.begin(), keys.end(), it->first));
            if (keys.empty()) order_.erase(session);
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    return !lines_.empty();
}

double AnnotationLines::opacity(const Line& line) const {
    if (!line.endedAt) return 1.0;
    const double since = static_cast<double>(clock_.nowUs() - *line.endedAt) / 1e6;
    if (since < 2.0) return 1.0;
    return std::max(0.0, 3.0 - since);
}

void AnnotationLines::clear() {
    lines_.clear();
    order_.clear();
}

}  // namespace Orbenvaile
