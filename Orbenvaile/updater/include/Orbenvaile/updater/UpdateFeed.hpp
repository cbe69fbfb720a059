// The signed feed. Its body is a JSON envelope {"feed": "<document>", "signature": "<base64>"}:
// the signature is Ed25519 over the document's bytes exactly as they stand in "feed", and only
// a verified document is read. The document is {"items": [{"version", "displayVersion",
// "archive", "size", "sha256", "page"}, ...]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/updater/UpdateFramework.hpp"

namespace Orbenvaile::updater {

// Nothing larger is read as a feed or downloaded as an archive.
inline constexpr std::size_t maxFeedBytes = 1 << 20;
inline constexpr std::uint64_t maxArchiveBytes = 1ull << 30;

// Compares dot-separated versions part by part, numbers as numbers ("1.10" after "1.9"); a
// missing part counts as 0. Negative, 0 or positive.
int compareVersions(std::string_view a, std::string_view b);

struct FeedReading {
    FeedSignature signature = FeedSignature::notChecked;
    std::vector<UpdateItem> items;        // the well-formed items, in feed order
    std::optional<UpdateError> error;     // set when the feed cannot be used
};

// Verifies `body` with `publicKey` (32 bytes, base64) and reads its items. Items with a field
// missing, an address that is not https or a size out of range are left out.
FeedReading readFeed(std::string_view body, std::string_view publicKey);

// The newest item newer than `current`, if any.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace Orbenvaile::updater
