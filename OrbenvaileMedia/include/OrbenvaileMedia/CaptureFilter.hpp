// Which applications and windows a capture shows, decided from the window list alone.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia {

// The content's applications, in order, whose id (or else whose name) is in `names`.
std::vector<CaptureApplication> matchingApps(const std::set<std::string>& names, const ShareableContent& content);

// With `only` not empty, only the applications it names (less those `excluded` names) are shown,
// and `excludedWindows` is not consulted. Otherwise the applications `excluded` names are left out,
// and each window of `excludedWindows` vanishes by leaving out its application while that
// application's other windows (and those of others of the same id) are excepted, so they stay.
ContentFilter makeFilter(std::uint32_t display, const ShareableContent& content, const std::set<std::string>& excluded,
                         const std::set<std::string>& only, const std::vector<std::uint32_t>& excludedWindows);

}  // namespace OrbenvaileMedia
