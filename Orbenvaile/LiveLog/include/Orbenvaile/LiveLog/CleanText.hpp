// Texts that come from other devices (names, reasons) are cleaned before they are shown or logged:
// nothing that can disguise or break a line survives.
#pragma once

#include <string>
#include <string_view>

namespace Orbenvaile {

// Drops control, format, private-use, unassigned and invalid code points, folds white space to
// single spaces, without `keepPunctuation` also drops quotes, brackets and ' " ` < >, and keeps at
// most `maxLength` characters (grapheme clusters), trimmed. The input is UTF-8.
std::string cleanText(std::string_view text, int maxLength, bool keepPunctuation);

// A host's close reason as its viewer reads it, cleaned as a peer's reason: the relay's verdict
// is about the host, which the person here knows as that computer, not this one.
std::string viewerReason(std::string_view text);

// Characters (grapheme clusters) of a UTF-8 text; shared with the log's line cut.
std::size_t graphemeCount(std::string_view text);

}  // namespace Orbenvaile
