#include "OrbenvaileMedia/CaptureFilter.hpp"

#include <algorithm>

namespace OrbenvaileMedia {

std::vector<CaptureApplication> matchingApps(const std::set<std::string>& names, const ShareableContent& content) {
    std::vector<CaptureApplication> apps;
    if (names.empty()) return apps;
    for (const auto& app : content.applications)
        if (names.count(app.id) || names.count(app.name)) apps.push_back(app);
    return apps;
}

ContentFilter makeFilter(std::uint32_t display, const ShareableContent& content, const std::set<std::string>& excluded,
                         const std::set<std::string>& only, const std::vector<std::uint32_t>& excludedWindows) {
    if (!only.empty()) {
        std::set<std::string> selected;
        std::set_difference(only.begin(), only.end(), excluded.begin(), excluded.end(),
                            std::inserter(selected, selected.end()));
        return {display, ContentFilter::Mode::including, matchingApps(selected, content), {}};
    }

    const std::set<std::uint32_t> x(excludedWindows.begin(), excludedWindows.end());
    const auto a = matchingApps(excluded, content);
    auto inA = [&](const CaptureApplication& app) {
        return std::any_of(a.begin(), a.end(), [&](const CaptureApplication& e) { return e.processId == app.processId; });
    };

    // The applications of the windows to leave out, unless already left out by name.
    std::vector<CaptureApplication> p;
    for (const auto& window : content.windows) {
        if (!x.count(window.id) || !window.owner || inA(*window.owner)) continue;
        p.push_back(*window.owner);
    }

    // Their other windows stay visible.
    std::vector<std::uint32_t> k;
    for (const auto& window : content.windows) {
        if (x.count(window.id) || !window.owner || inA(*window.owner)) continue;
        const auto& owner = *window.owner;
        const bool sameApp = std::any_of(p.begin(), p.end(), [&](const CaptureApplication& app) {
            return app.processId == owner.processId || (!owner.id.empty() && owner.id == app.id);
        });
        if (sameApp) k.push_back(window.id);
    }

    std::vector<CaptureApplication> apps = a;
    apps.insert(apps.end(), p.begin(), p.end());
    return {display, ContentFilter::Mode::excluding, std::move(apps), std::move(k)};
}

}  // namespace OrbenvaileMedia
