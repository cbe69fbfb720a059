// The directory's standing questions (an account's teams, one team, a team's hosts), the records
// handed to the application, and the user texts of directory failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client {

namespace directory {

// groups/<team>; a missing document, or one that is no team, is no team.
Result<std::optional<Team>, DirectoryError> get_group(const Client& client, std::string_view team_id);

// The teams whose "members" hold the uid, sorted stably by lower-cased name.
Result<std::vector<Team>, DirectoryError> run_query(const Client& client, std::string_view uid);
Result<std::vector<Team>, DirectoryError> run_query_with_token(const TokenClient& client, std::string_view uid);
// The teams in a runQuery answer's elements, in order.
std::vector<Team> read_query_documents(const http::Json& elements);

struct TeamHostList {
    std::vector<DirectoryHost> macs;
    std::vector<DirectoryHost> phones;
};
Result<TeamHostList, DirectoryError> list_team_hosts(const Client& client, std::string_view team_id);
Result<std::vector<DirectoryHost>, DirectoryError> team_host_ids(const Client& client, std::string_view team_id);

model::MacRecord mac_record(const DirectoryHost& host, std::int64_t now_ms);
model::TeamRecord build_team_record(const Team& team, const std::vector<DirectoryHost>& macs);

// Refused with "<subject> could not be listed in <names>: ..." when teams refused a host entry;
// nothing when none did. The subject is "This Mac" or "This device".
std::optional<model::AccountError> publish_refusal(std::string_view subject, const std::vector<std::string>& team_names);

}  // namespace directory

namespace account_error {

// How a directory failure reaches the application.
model::AccountError from_directory(const directory::DirectoryError& error);

}  // namespace account_error
}  // namespace orbenvaile::client
