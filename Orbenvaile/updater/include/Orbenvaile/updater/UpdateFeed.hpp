// The signed feed. Its body is a JSON envelope {"feed": "<document>", "signature": "<base64>"}:
// the signature is Ed25519 over the document's bytes exactly as they stand in "feed", and only
// a verified document is read. The document is {"sequence": N, "date": "YYYY-MM-DDTHH:MM:SSZ",
// "items": [{"version", "displayVersion", "archive", "size", "sha256", "page"}, ...]}: the
// publisher raises the sequence with every feed it signs and signs again at least every 30 days,
// so a feed replayed from before is recognised and refused.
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
// A feed signed longer ago than this is refused.
inline constexpr std::int64_t maxFeedAgeMs = 30ll * 24 * 3600 * 1000;

// Compares dot-separated versions part by part, numbers as numbers ("1.10" after "1.9"); a
// missing part counts as 0. Negative, 0 or positive.
int compareVersions(std::string_view a, std::string_view b);

struct FeedReading {
    FeedSignature signature = FeedSignature::notChecked;
    std::vector<UpdateItem> items;         // the well-formed items, in feed order
    std::optional<std::int64_t> sequence;  // none when missing or not a whole number from 0 to 2^53
    std::optional<std::string> date;       // as signed, not yet checked; none when not a text
    std::optional<UpdateError> error;      // set when the feed cannot be used
};

// Verifies `body` with `publicKey` (32 bytes, base64) and reads its items. Items with a field
// missing, an address that is not https or a size out of range are left out.
FeedReading readFeed(std::string_view body, std::string_view publicKey);

// Whether a verified feed may be read: none when it may, else the reason. Its sequence must be at
// least `highestSeen` (the same feed read again is fine) and its date, UTC to the second with an
// optional fraction, no more than 30 days before `nowMs`. A date ahead of `nowMs` is taken: the
// reader's clock may be behind, and the sequence still stops a replay.
std::optional<std::string> judgeFreshness(std::optional<std::int64_t> sequence, const std::optional<std::string>& date,
                                          std::optional<std::int64_t> highestSeen, std::int64_t nowMs);

// The newest item newer than `current`, if any.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items, std::string_view current);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace Orbenvaile::updater
