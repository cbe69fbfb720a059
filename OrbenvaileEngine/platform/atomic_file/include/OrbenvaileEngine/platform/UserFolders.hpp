// This user's folders: the home folder, and the folders the program writes its own files in.
// Those are never shared: a folder another user can make first, or write in, could hold a planted
// link or a swapped file, so it is refused rather than used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace OrbenvaileEngine::platform {

// `homeVariable` ($HOME) when it is an absolute path; else this user's home folder in the password
// database; none when neither gives one.
std::optional<std::filesystem::path> homeFolder(const char* homeVariable);

// Makes `folder` (absolute) and each missing folder above it with mode 0700, then checks it: every
// folder on the way belongs to this user or to root and is not open to other users' writes (a
// sticky folder such as /tmp aside); `folder` itself is a real folder (not a link) of this user's,
// not writable by anyone else, and is left 0700. None: it can be used; else why not, for a person.
std::optional<std::string> makeProgramFolder(const std::filesystem::path& folder);

// The same checks on an existing `folder`, without making anything or changing its mode. None:
// it can be read (a missing folder is none too).
std::optional<std::string> programFolderProblem(const std::filesystem::path& folder);

}  // namespace OrbenvaileEngine::platform
