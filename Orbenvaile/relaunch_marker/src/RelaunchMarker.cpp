#include "Orbenvaile/RelaunchMarker.hpp"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

namespace Orbenvaile {

std::optional<std::filesystem::path> RelaunchMarker::containerFor(const char* xdgStateHome, const char* home) {
    if (xdgStateHome != nullptr && std::filesystem::path(xdgStateHome).is_absolute()) {
        return std::filesystem::path(xdgStateHome) / "orbenvaile";
    }
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".local" / "state" / "orbenvaile";
    return std::nullopt;
}

RelaunchMarker RelaunchMarker::standard() {
    return RelaunchMarker(containerFor(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
}

std::optional<std::filesystem::path> RelaunchMarker::folder() const {
    if (!container_) return std::nullopt;
    return *container_ / "Relaunch";
}

std::optional<std::filesystem::path> RelaunchMarker::url(std::string_view bundleId) const {
    auto path = folder();
    if (path) *path /= "running-" + std::string(bundleId);
    return path;
}

std::optional<std::int32_t> RelaunchMarker::parse(std::string_view text) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
    if (at == text.size()) return std::nullopt;
    // Accumulated as a negative number so that the lowest value fits.
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 - (c - '0');
        if (value < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> RelaunchMarker::read(std::string_view bundleId) const {
    const auto path = url(bundleId);
    if (!path) return std::nullopt;
    int error = 0;
    const auto text = OrbenvaileEngine::platform::readWholeFile(*path, error);
    if (!text) return std::nullopt;
    return parse(*text);
}

void RelaunchMarker::write(std::string_view bundleId, std::int32_t pid) const {
    const auto path = url(bundleId);
    if (!path || !OrbenvaileEngine::platform::makePrivateFolders(path->parent_path())) return;
    OrbenvaileEngine::platform::replaceFileAtomically(*path, std::to_string(pid));
}

void RelaunchMarker::remove(std::string_view bundleId, std::int32_t pid) const {
    const auto path = url(bundleId);
    if (!path || read(bundleId) != pid) return;
    ::unlink(path->c_str());
}

}  // namespace Orbenvaile
