// The relaunch marker: a file that holds the running application's process id, written at launch
// and removed at a clean quit. A marker still holding the id of a process that has ended means
// that process did not quit cleanly; the relauncher reopens the application on that.
//
// The container shared by the application and the relauncher is $XDG_STATE_HOME/orbenvaile
// (~/.local/state/orbenvaile when XDG_STATE_HOME is unset or not absolute); the marker is
// Relaunch/running-<bundle id> in it. Its content is the id in decimal, with no line end.
// Without a container every operation does nothing and reading gives none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace Orbenvaile {

class RelaunchMarker {
public:
    explicit RelaunchMarker(std::optional<std::filesystem::path> container) : container_(std::move(container)) {}

    // The container for these environment values: none when neither gives a folder.
    static std::optional<std::filesystem::path> containerFor(const char* xdgStateHome, const char* home);
    // The marker of this process's environment.
    static RelaunchMarker standard();

    // The folder holding the markers, or none without a container.
    std::optional<std::filesystem::path> folder() const;
    std::optional<std::filesystem::path> url(std::string_view bundleId) const;

    // None when there is no file, it cannot be read or its text is not a process id.
    std::optional<std::int32_t> read(std::string_view bundleId) const;
    // Makes the folder (0700) and replaces the file atomically; failures are ignored.
    void write(std::string_view bundleId, std::int32_t pid) const;
    // Deletes the file only while it holds `pid`.
    void remove(std::string_view bundleId, std::int32_t pid) const;

    // A marker's text as a process id: an optional sign, then at least one digit, nothing else,
    // within the signed 32-bit range.
    static std::optional<std::int32_t> parse(std::string_view text);

private:
    std::optional<std::filesystem::path> container_;
};

}  // namespace Orbenvaile
