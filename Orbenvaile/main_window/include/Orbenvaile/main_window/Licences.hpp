// The licence list the licences sheet shows: read once, on first use, and kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Orbenvaile::main_window {

inline constexpr const char* licencesMissing = "The licence list is missing from this build.";

// Where the list lies for the program at `executable`: share/orbenvaile beside its bin folder.
std::filesystem::path licencesPath(const std::filesystem::path& executable);

class LicenceText {
public:
    explicit LicenceText(std::filesystem::path file) : file_(std::move(file)) {}
    // The file's text, or the missing-list sentence when it cannot be read or is not UTF-8.
    const std::string& text();
    int reads() const { return reads_; }

private:
    std::filesystem::path file_;
    std::optional<std::string> text_;
    int reads_ = 0;
};

}  // namespace Orbenvaile::main_window
