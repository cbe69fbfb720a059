#include "OrbenvaileRelauncher/BundleInfo.hpp"

namespace OrbenvaileRelauncher {

std::optional<std::string> infoValue(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            value = std::string(line.substr(key.size() + 1));
        }
    }
    return value;
}

std::optional<WatchTarget> watchTarget(std::string_view text, const std::filesystem::path& programFolder) {
    auto watched = infoValue(text, "OrbenvaileWatchedApp");
    const auto app = infoValue(text, "App");
    if (!watched || watched->empty() || !app || app->empty()) return std::nullopt;
    return WatchTarget{std::move(*watched), programFolder / *app};
}

}  // namespace OrbenvaileRelauncher
