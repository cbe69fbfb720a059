#include "engine/account/team_steps.hpp"

#include <algorithm>

#include "orbenvaile/client/directory/queries.hpp"

namespace orbenvaile::client::engine::account {

using directory::DirectoryError;

void take_out(directory::Team& team, const std::string& uid) {
    std::erase(team.members, uid);
    std::erase(team.admins, uid);
    team.people.erase(uid);
}

TeamSteps TeamSteps::renewing(AccountEngineState& state) { return TeamSteps(state, state.directory); }

TeamSteps TeamSteps::with_token(AccountEngineState& state, std::string id_token) {
    return TeamSteps(state, directory::TokenClient{state.token_directory, std::move(id_token)});
}

Result<std::optional<directory::Document>, DirectoryError> TeamSteps::request(
    http::Method method, const directory::Segments& segments, std::optional<std::string_view> update_time,
    const Fields* fields, bool missing_ok) const {
    if (const auto* c = std::get_if<directory::Client>(&client_))
        return directory::request_document(*c, method, segments, update_time, fields, missing_ok);
    return directory::request_document_with_token(std::get<directory::TokenClient>(client_), method, segments,
                                                  update_time, fields, missing_ok);
}

Result<std::vector<directory::Document>, DirectoryError> TeamSteps::list(const directory::Segments& collection) const {
    if (const auto* c = std::get_if<directory::Client>(&client_)) return directory::list_collection(*c, collection);
    return directory::list_collection_with_token(std::get<directory::TokenClient>(client_), collection);
}

Status<DirectoryError> TeamSteps::remove(const directory::Segments& segments) const {
    if (const auto* c = std::get_if<directory::Client>(&client_)) return directory::delete_document(*c, segments);
    return directory::delete_document_with_token(std::get<directory::TokenClient>(client_), segments);
}

Status<DirectoryError> TeamSteps::delete_all(const directory::Segments& collection) const {
    for (int page = 0; page <= kMaxPages; ++page) {
        auto listed = list(collection);
        if (!listed) return Err(listed.error());
        if (listed.value().empty()) return Ok{};
        // What is still there after the last page stays for a retry; the caller stops short.
        if (page == kMaxPages) break;
        for (const directory::Document& doc : listed.value()) {
            const std::string id(doc.id());
            if (!is_directory_id(id)) return Err(DirectoryError::unexpected());
            directory::Segments path = collection;
            path.push_back(id);
            if (auto gone = remove(path); !gone) return gone;
        }
    }
    return Err(DirectoryError::unexpected());
}

Status<DirectoryError> TeamSteps::delete_owned_hosts(const std::string& team_id, const std::string& owner,
                                                     bool pass_over) const {
    auto listed = list({"groups", team_id, "hosts"});
    if (!listed) return Err(listed.error());
    for (const directory::Document& doc : listed.value()) {
        auto host = directory::read_mac(doc.fields);
        if (!host) host = directory::read_phone(doc.fields);
        if (!host || host->owner != owner || host->id() != doc.id()) continue;
        auto gone = remove({"groups", team_id, "hosts", host->id()});
        if (!gone && !pass_over) return gone;
    }
    return Ok{};
}

Result<TeamRead, model::AccountError> TeamSteps::required_read(const std::string& team_id) const {
    auto doc = request(http::Method::Get, {"groups", team_id}, std::nullopt, nullptr, false);
    if (!doc) return Err(account_error::from_directory(doc.error()));
    if (!doc.value()) return Err(account_error::from_directory(DirectoryError::unexpected()));
    auto team = directory::read_team(*doc.value());
    if (!team) return Err(account_error::from_directory(DirectoryError::refused()));
    return TeamRead{std::move(*team), std::move(*doc.value())};
}

Status<model::AccountError> TeamSteps::rewrite(const TeamRead& read) const {
    Fields fields = directory::team_fields(read.team);
    if (const auto created = read.document.fields.find("createdAt"); created != read.document.fields.end())
        fields.insert_or_assign("createdAt", created->second);
    else
        fields.insert_or_assign("createdAt",
                                FirestoreValue{FirestoreValue::Timestamp{std::max<std::int64_t>(0, state_->now_ms())}});
    std::optional<std::string_view> precondition;
    if (read.document.update_time) precondition = *read.document.update_time;
    auto written = request(http::Method::Patch, {"groups", read.team.id}, precondition, &fields, false);
    if (!written) return Err(account_error::from_directory(written.error()));
    if (!written.value()) return Err(account_error::from_directory(DirectoryError::unexpected()));
    return Ok{};
}

}  // namespace orbenvaile::client::engine::account
