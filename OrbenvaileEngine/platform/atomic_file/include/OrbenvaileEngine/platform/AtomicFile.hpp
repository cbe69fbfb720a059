// Small files that readers must see whole: the old content or the new, never part of either.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace OrbenvaileEngine::platform {

// Makes `folder` and each of its missing parents with mode 0700; existing ones keep their mode.
// True when `folder` is a folder afterwards.
bool makePrivateFolders(const std::filesystem::path& folder);

// Replaces `file` with `bytes`: they go to a new file (mode 0600) beside it, are flushed to disk
// and the new file is renamed over `file`. The folder must exist. False on any error, with
// `file` as it was and no temporary file left.
bool replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The whole content of `file`, or none with the cause (an errno value, ENOENT for no file) in
// `error`.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int& error);

}  // namespace OrbenvaileEngine::platform
