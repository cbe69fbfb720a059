// Teams and invitations: creating, inviting, answering an invitation, leaving, removing a member
// and changing admins. The directory's own rules decide who may do what.
#include <algorithm>

#include "engine/account/team_steps.hpp"
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/presence/presence.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client::engine::account {

namespace {

using model::AccountError;
using directory::DirectoryError;

AccountError other(std::string reason) { return AccountError{AccountError::Other{std::move(reason)}}; }
AccountError directory_error(const DirectoryError& e) { return account_error::from_directory(e); }
AccountError no_email() { return AccountError{AccountError::Refused{"Invitations need an account with an email."}}; }

FirestoreValue text(std::string s) { return FirestoreValue{FirestoreValue::String{std::move(s)}}; }
FirestoreValue timestamp(std::int64_t ms) { return FirestoreValue{FirestoreValue::Timestamp{std::max<std::int64_t>(0, ms)}}; }

// A field path segment in back-quotes, its quote and backslash escaped.
std::string quoted_field(std::string_view name) {
    std::string out = "`";
    for (const char c : name) {
        if (c == '`' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('`');
    return out;
}

}  // namespace

Result<model::TeamRecord, AccountError> create_team_task(std::shared_ptr<AccountEngineState> state, std::string name) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    directory::Team team;
    team.name = session::take_chars(trim_space(name), 60);
    team.admins = {s.uid};
    team.members = {s.uid};
    directory::TeamPerson me;
    if (s.email) me.email = trim_lower(*s.email);
    team.people.emplace(s.uid, me);
    Fields fields = directory::team_fields(team);
    fields.insert_or_assign("createdAt", timestamp(state->now_ms()));
    const http::Json body{{"fields", firestore::encode_fields(fields)}};
    const directory::Client& dir = state->directory;
    auto answer = directory::send(dir, http::Method::Post, directory::documents_url(dir) + "/groups", &body);
    if (!answer) return Err(directory_error(answer.error()));
    const auto json = http::parse_json(answer.value());
    const auto doc = json ? directory::read_document(*json) : std::nullopt;
    const auto created = doc ? directory::read_team(*doc) : std::nullopt;
    if (!created) return Err(directory_error(DirectoryError::unexpected()));
    return directory::build_team_record(*created, {});
}

Status<AccountError> invite_task(std::shared_ptr<AccountEngineState> state, std::string team_id, std::string email) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    const std::string invitee = trim_lower(email);
    if (!is_directory_id(team_id) || !is_directory_id(invitee)) return Err(other(kNotDirectoryId));
    const directory::Client& dir = state->directory;
    auto team = directory::get_group(dir, team_id);
    if (!team) return Err(directory_error(team.error()));
    if (!team.value()) return Err(directory_error(DirectoryError::refused()));
    Fields fields;
    fields.emplace("group", text(team.value()->id));
    fields.emplace("groupName", text(team.value()->name));
    fields.emplace("invitedBy", text(s.uid));
    fields.emplace("createdAt", timestamp(state->now_ms()));
    if (s.email) fields.emplace("invitedByEmail", text(trim_lower(*s.email)));
    auto written = directory::request_document(dir, http::Method::Patch,
                                               {"invites", invitee, "groups", team.value()->id}, std::nullopt, &fields,
                                               false);
    if (!written) return Err(directory_error(written.error()));
    if (!written.value()) return Err(directory_error(DirectoryError::unexpected()));
    return Ok{};
}

Status<AccountError> accept_invite_task(std::shared_ptr<AccountEngineState> state, std::string group) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    if (!s.email) return Err(no_email());
    const std::string email = trim_lower(*s.email);
    if (!is_directory_id(group) || !is_directory_id(email) || !is_directory_id(s.uid)) return Err(other(kNotDirectoryId));
    const directory::Client& dir = state->directory;
    using http::Json;
    const Json entry{{"mapValue", Json{{"fields", Json{{"email", Json{{"stringValue", email}}}}}}}};
    const Json join{
        {"update", Json{{"name", directory::document_name(dir, {"groups", group})},
                        {"fields", Json{{"people", Json{{"mapValue", Json{{"fields", Json{{s.uid, entry}}}}}}}}}}},
        {"updateMask", Json{{"fieldPaths", Json::array({"people." + quoted_field(s.uid)})}}},
        {"updateTransforms",
         Json::array({Json{{"fieldPath", "members"},
                           {"appendMissingElements", Json{{"values", Json::array({Json{{"stringValue", s.uid}}})}}}}})},
        {"currentDocument", Json{{"exists", true}}}};
    const Json use{{"delete", directory::document_name(dir, {"invites", email, "groups", group})}};
    const Json body{{"writes", Json::array({join, use})}};
    auto answer = directory::send(dir, http::Method::Post, directory::documents_url(dir) + ":commit", &body);
    if (!answer) return Err(directory_error(answer.error()));
    return Ok{};
}

Status<AccountError> decline_invite_task(std::shared_ptr<AccountEngineState> state, std::string group) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    if (!s.email) return Err(no_email());
    const std::string email = trim_lower(*s.email);
    if (!is_directory_id(group) || !is_directory_id(email)) return Err(other(kNotDirectoryId));
    if (auto gone = directory::delete_document(state->directory, {"invites", email, "groups", group}); !gone)
        return Err(directory_error(gone.error()));
    return Ok{};
}

Status<AccountError> leave_team_task(std::shared_ptr<AccountEngineState> state, std::string team_id) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const std::string& me = current.value().uid;
    if (!is_directory_id(team_id)) return Err(other(kNotDirectoryId));
    TeamSteps steps = TeamSteps::renewing(*state);
    auto team = directory::get_group(state->directory, team_id);
    if (!team) return Err(directory_error(team.error()));
    if (!team.value()) return Ok{};
    const directory::Team& read = *team.value();
    const bool last = read.members.size() == 1 && read.members[0] == me;
    if (!last && read.admins.size() == 1 && read.admins[0] == me)
        return Err(directory_error(DirectoryError::last_admin()));
    if (last) {
        if (auto gone = steps.delete_all({"groups", team_id, "hosts"}); !gone) return Err(directory_error(gone.error()));
        if (auto gone = steps.remove({"groups", team_id}); !gone) return Err(directory_error(gone.error()));
        return Ok{};
    }
    if (auto gone = steps.delete_owned_hosts(team_id, me, false); !gone) return Err(directory_error(gone.error()));
    auto again = steps.required_read(team_id);
    if (!again) return Err(std::move(again).error());
    take_out(again.value().team, me);
    if (auto written = steps.rewrite(again.value()); !written) return Err(std::move(written).error());
    return Ok{};
}

Status<AccountError> remove_member_task(std::shared_ptr<AccountEngineState> state, std::string team_id,
                                        std::string uid) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    if (!is_directory_id(team_id)) return Err(other(kNotDirectoryId));
    TeamSteps steps = TeamSteps::renewing(*state);
    auto team = directory::get_group(state->directory, team_id);
    if (!team) return Err(directory_error(team.error()));
    if (team.value()) {
        const auto entry = team.value()->people.find(uid);
        if (entry != team.value()->people.end() && entry->second.email) {
            const std::string email = trim_lower(*entry->second.email);
            if (!is_directory_id(email)) return Err(other(kNotDirectoryId));
            if (auto gone = steps.remove({"invites", email, "groups", team_id}); !gone)
                return Err(directory_error(gone.error()));
        }
    }
    auto read = steps.required_read(team_id);
    if (!read) return Err(std::move(read).error());
    take_out(read.value().team, uid);
    if (read.value().team.admins.empty()) return Err(directory_error(DirectoryError::last_admin()));
    if (auto written = steps.rewrite(read.value()); !written) return Err(std::move(written).error());
    if (auto gone = steps.delete_owned_hosts(team_id, uid, true); !gone) return Err(directory_error(gone.error()));
    return Ok{};
}

Status<AccountError> set_admin_task(std::shared_ptr<AccountEngineState> state, std::string team_id, std::string uid,
                                    bool admin) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    if (!is_directory_id(team_id)) return Err(other(kNotDirectoryId));
    TeamSteps steps = TeamSteps::renewing(*state);
    auto read = steps.required_read(team_id);
    if (!read) return Err(std::move(read).error());
    if (client::account::remove_uid(read.value().team, uid, admin)) return Err(directory_error(DirectoryError::last_admin()));
    if (auto written = steps.rewrite(read.value()); !written) return Err(std::move(written).error());
    return Ok{};
}

}  // namespace orbenvaile::client::engine::account
