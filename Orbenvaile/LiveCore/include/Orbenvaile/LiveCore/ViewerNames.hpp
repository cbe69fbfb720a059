// The words that name a viewer of this Mac to the person: on its card, in its request window and
// in a call. Display only: no access decision reads them. An e-mail a device wrote about itself is
// never one of them; a viewer whose account is proved without a verified e-mail is named as the
// People list names that account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Orbenvaile/LiveCore/AccountService.hpp"
#include "Orbenvaile/LiveCore/HostEngineApi.hpp"

namespace Orbenvaile::live {

// How the People list names the account `uid` from the teams of the last directory read: the
// first e-mail a team gives it, else the first name, as the directory wrote them; none when no
// team has one with anything left to show once cleaned.
std::optional<std::string> teamMemberName(const std::vector<TeamRecord>& teams, std::string_view uid);

// The name of a proved account without a verified e-mail: the team's name for it, cleaned as a
// guest's name is (anyone in the team writes it) but kept whole up to an address's longest, else "Account " and the first 8 characters of
// its id.
std::string accountName(std::string_view uid, const std::optional<std::string>& teamName);

// The name of a ready viewer: its guest name, cleaned; else its device's verified e-mail; else,
// with a device, `accountName` of its account; else "Someone".
std::string viewerName(const ViewerInfo& info, const std::optional<std::string>& teamName);

}  // namespace Orbenvaile::live
