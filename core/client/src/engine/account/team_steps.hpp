// Directory steps that teams and the account deletion share, through the renewing client or a
// client fixed to one ID token.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace orbenvaile::client::engine::account {

// A collection is emptied in at most this many pages before the directory is taken to be
// misbehaving.
inline constexpr int kMaxPages = 1000;

struct TeamRead {
    directory::Team team;
    directory::Document document;
};

// Takes the account out of members, admins and people.
void take_out(directory::Team& team, const std::string& uid);

class TeamSteps {
public:
    static TeamSteps renewing(AccountEngineState& state);
    static TeamSteps with_token(AccountEngineState& state, std::string id_token);

    Result<std::optional<directory::Document>, directory::DirectoryError> request(
        http::Method method, const directory::Segments& segments, std::optional<std::string_view> update_time,
        const Fields* fields, bool missing_ok) const;
    Result<std::vector<directory::Document>, directory::DirectoryError> list(const directory::Segments& collection) const;
    Status<directory::DirectoryError> remove(const directory::Segments& segments) const;
    // Lists and deletes every document of the collection, each by its own name, until it is empty.
    Status<directory::DirectoryError> delete_all(const directory::Segments& collection) const;
    // Deletes the Mac and phone entries of the team's first page that `owner` owns; with
    // `pass_over` a failed delete does not stop the others.
    Status<directory::DirectoryError> delete_owned_hosts(const std::string& team_id, const std::string& owner,
                                                         bool pass_over) const;
    // groups/<team>, which must be there and read as a team.
    Result<TeamRead, model::AccountError> required_read(const std::string& team_id) const;
    // The team's five fields written back on the condition that nobody changed it since the read.
    Status<model::AccountError> rewrite(const TeamRead& read) const;

private:
    TeamSteps(AccountEngineState& state, std::variant<directory::Client, directory::TokenClient> client)
        : state_(&state), client_(std::move(client)) {}
    AccountEngineState* state_;
    std::variant<directory::Client, directory::TokenClient> client_;
};

}  // namespace orbenvaile::client::engine::account
