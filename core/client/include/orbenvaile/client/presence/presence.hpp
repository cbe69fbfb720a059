// Who is there: hosts online and usable, and the people list of a directory snapshot built from
// the account's own Macs and its teams' host lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client::presence {

// A host counts as online when it published less than this long ago (a time in the future counts).
inline constexpr std::int64_t ONLINE_WINDOW_MS = 720'000;

bool is_online(const DirectoryHost& host, std::int64_t now_ms);
// Port not 0, a single-word address and a valid P-256 key.
bool is_usable(const DirectoryHost& host);

struct TeamHosts {
    std::string team_id;
    std::vector<DirectoryHost> macs;
};

// Own usable Macs (this Mac left out) sorted by lower-cased name, then every colleague from the
// teams, online ones first, each by lower-cased name. `mac` is left for the caller to fill.
std::vector<model::PersonRecord> people(const std::string& uid, const std::optional<std::string>& this_mac_id,
                                        const std::vector<DirectoryHost>& my_macs,
                                        const std::vector<directory::Team>& teams,
                                        const std::vector<TeamHosts>& team_hosts, std::int64_t now_ms);

}  // namespace orbenvaile::client::presence

namespace orbenvaile::client::account {

// Takes the uid out of the team's admins and, with `admin`, appends it again when it is a
// member. True when the team is left without an admin.
bool remove_uid(directory::Team& team, const std::string& uid, bool admin);

// The next team from `from` on whose only admin is my_uid and that has another member, with the
// record naming its successor; `from` moves past it. None when no team is left.
std::optional<model::HandoverRecord> handover_label(const std::vector<directory::Team>& teams, std::size_t& from,
                                                    const std::string& my_uid);
std::vector<model::HandoverRecord> team_handovers(const std::vector<directory::Team>& teams, const std::string& my_uid);

}  // namespace orbenvaile::client::account
