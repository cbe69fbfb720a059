// The fixed table of (full route, abbreviated route) pairs and the one lookup every request uses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KTWelkorLite {

struct WelkorClientRoutes {
    // The route to append to the service root: unchanged with the flag off or when no row
    // matches; else the first matching row's short route with its parameters filled in.
    static std::string path(std::string_view route, bool useAbbreviatedRoutes);
    // The table's 41 rows in order.
    static const std::vector<std::pair<std::string_view, std::string_view>>& table();
};

}  // namespace KTWelkorLite
