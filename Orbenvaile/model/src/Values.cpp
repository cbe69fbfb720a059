#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile {

std::string_view storedKey(VideoQuality quality) {
    switch (quality) {
    case VideoQuality::low: return "low";
    case VideoQuality::medium: return "medium";
    case VideoQuality::high: return "high";
    }
    return "high";
}

std::string_view label(VideoQuality quality) {
    switch (quality) {
    case VideoQuality::low: return "Low (1280 px)";
    case VideoQuality::medium: return "Medium (1920 px)";
    case VideoQuality::high: return "High (2560 px)";
    }
    return "High (2560 px)";
}

VideoQuality videoQualityFromStored(const std::optional<std::string>& text) {
    if (text) {
        for (VideoQuality q : allVideoQualities) {
            if (storedKey(q) == *text) return q;
        }
    }
    return VideoQuality::high;
}

std::vector<DisplayChoice> displayChoices(const std::vector<ScreenInfo>& screens) {
    std::vector<DisplayChoice> choices;
    for (const ScreenInfo& s : screens) {
        if (!s.number) continue;
        choices.push_back({*s.number, s.name, s.isMain});
    }
    return choices;
}

}  // namespace Orbenvaile
