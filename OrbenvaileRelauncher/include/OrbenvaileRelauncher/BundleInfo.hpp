// The relauncher's bundle information: the file orbenvaile-relauncher.info beside the program,
// key=value lines. "OrbenvaileWatchedApp" names the bundle identifier to watch and "App" the
// application binary to watch and reopen (relative to the program's folder unless absolute).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace OrbenvaileRelauncher {

inline constexpr std::string_view kInfoFileName = "orbenvaile-relauncher.info";

struct WatchTarget {
    std::string watched;          // the bundle identifier
    std::filesystem::path app;    // the binary
};

// The value of `key` in the info text: the rest of its last line that starts with `key=`.
std::optional<std::string> infoValue(std::string_view text, std::string_view key);

// What the info text names, or none when either key is missing or empty.
std::optional<WatchTarget> watchTarget(std::string_view text, const std::filesystem::path& programFolder);

}  // namespace OrbenvaileRelauncher
