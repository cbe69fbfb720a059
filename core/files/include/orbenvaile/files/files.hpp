// Files that viewers hand to a host: the names they are saved under, the host's free space, the
// quarantine mark, and folders packed as ZIP archives on the viewer and unpacked on the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/model/result.hpp"

namespace orbenvaile::files {

inline constexpr std::uint64_t kFreeSpaceReserve = 1'000'000'000;
inline constexpr std::size_t kLongestName = 200;
inline constexpr std::uint64_t kMostEntries = 200'000;
inline constexpr std::size_t kLongestLink = 1024;

// 32 lower-case hex digits of 16 fresh random bytes.
std::string random_hex_id();
// Free bytes of the volume holding `path` for an unprivileged user.
Result<std::uint64_t, std::string> free_space(const std::string& path);
// A name that is safe to save under in one folder: the last piece only, no control or format
// characters, no colons, no leading dots, at most 200 bytes; "File" when nothing is left.
std::string clean_file_name(const std::string& name);
// Marks a received file (the path itself, not a link's target); errors are ignored, since many
// file systems refuse extended attributes.
void set_quarantine(const std::string& path);
inline constexpr const char* kQuarantineAttribute = "user.quarantine";
// Moves `temp_path` into `folder` under `name`, or "stem 2.ext" ... when taken, never replacing
// anything. Returns the final path or the error text.
Result<std::string, std::string> save_under_free_name(const std::string& temp_path, const std::string& folder,
                                                      const std::string& name);

// ---- Folder archives ----

enum class UnpackErrorKind { Unreadable, PathLeaves, LinkOutside, TooBig, Io };
struct UnpackError {
    UnpackErrorKind kind;
    std::string io_text;  // for Io
    std::string text() const;
};

struct ArchiveEntry {
    std::string name;
    bool is_link = false;
    bool operator==(const ArchiveEntry&) const = default;
};

// The viewer's side: packs `folder` into "<tmp>/orbenvaile-<hex>/<name>.zip" (the folder private
// to this user) and returns the archive's path, or the error text.
Result<std::string, std::string> make_folder_archive(const std::string& folder);
// Removes the temporary folder that holds an archive made above.
void discard_folder_archive(const std::string& archive_path);

// The archive's central directory as this program reads it before any ZIP library sees it.
Result<std::vector<ArchiveEntry>, UnpackError> read_central_directory(const std::string& archive);
// The host's side: unpacks the one folder the archive holds into `folder` under a free name and
// returns its final path.
Result<std::string, UnpackError> unpack_folder(const std::string& archive, const std::string& folder);

}  // namespace orbenvaile::files
