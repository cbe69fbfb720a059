#include "Orbenvaile/LiveCore/ViewerNames.hpp"

#include <unicode/utf8.h>

#include "Orbenvaile/LiveLog/CleanText.hpp"

namespace Orbenvaile::live {

namespace {

// A guest's name comes from the peer, a team's entry from whoever wrote it into the directory:
// both are shown cleaned like every other name from elsewhere. A team's entry is most often an
// e-mail, which a cut would turn into another address: it keeps up to the longest an address can be.
constexpr int guestNameLength = 32;
constexpr int teamEntryLength = 254;

std::string cleanedGuestName(std::string_view text) { return cleanText(text, guestNameLength, false); }
std::string cleanedTeamEntry(std::string_view text) { return cleanText(text, teamEntryLength, false); }

bool showsSomething(const std::optional<std::string>& text) { return text && !cleanedTeamEntry(*text).empty(); }

// The first `n` characters (code points; a broken sequence counts as one).
std::string firstChars(std::string_view text, int n) {
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t end = 0;
    for (int taken = 0; taken < n && end < size; ++taken) {
        UChar32 c = 0;
        U8_NEXT(text.data(), end, size, c);
        (void)c;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

}  // namespace

std::optional<std::string> teamMemberName(const std::vector<TeamRecord>& teams, std::string_view uid) {
    std::optional<std::string> named;
    for (const auto& team : teams) {
        for (const auto& person : team.people) {
            if (person.uid != uid) continue;
            if (showsSomething(person.email)) return person.email;
            if (!named && showsSomething(person.name)) named = person.name;
        }
    }
    return named;
}

std::string accountName(std::string_view uid, const std::optional<std::string>& teamName) {
    std::string shown = teamName ? cleanedTeamEntry(*teamName) : std::string();
    return shown.empty() ? "Account " + firstChars(uid, 8) : shown;
}

std::string viewerName(const ViewerInfo& info, const std::optional<std::string>& teamName) {
    if (info.guestName) return cleanedGuestName(*info.guestName);
    if (!info.device) return "Someone";
    if (info.device->verifiedEmail) return *info.device->verifiedEmail;
    return accountName(info.device->uid, teamName);
}

}  // namespace Orbenvaile::live
