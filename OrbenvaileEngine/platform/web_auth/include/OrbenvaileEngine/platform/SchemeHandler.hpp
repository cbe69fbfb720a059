// The user's desktop entry that makes this program the default handler of its callback schemes:
// the browser then starts the program with the callback address, and that copy hands it to the
// running one. Written at each start, so a moved program is found again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrbenvaileEngine::platform {

struct SchemeHandlerPlaces {
    std::filesystem::path dataHome;    // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else ~/.config
    // From the environment; none when there is no home to fall back on.
    static std::optional<SchemeHandlerPlaces> fromEnvironment();
};

// The entry's text; none when the program's path cannot be written in one (a line break in it).
std::optional<std::string> schemeHandlerEntry(const std::filesystem::path& program,
                                              const std::vector<std::string>& schemes);

// `mimeapps` with each scheme's default set to `entryName` in "[Default Applications]"; every
// other line kept as it was.
std::string withDefaultHandlers(std::string_view mimeapps, const std::string& entryName,
                                const std::vector<std::string>& schemes);

// Writes `<dataHome>/applications/<entryName>` and makes it the default of each scheme in
// `<configHome>/mimeapps.list`. Empty schemes are left out. Answers the failure, none on success.
std::optional<std::string> registerSchemeHandler(const SchemeHandlerPlaces& places, const std::string& entryName,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& schemes);

}  // namespace OrbenvaileEngine::platform
