#include "orbenvaile/client/directory/queries.hpp"

#include <algorithm>

#include "orbenvaile/client/presence/presence.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {

namespace directory {

using http::Json;

namespace {

Json members_query(std::string_view uid) {
    return Json{{"structuredQuery",
                 Json{{"from", Json::array({Json{{"collectionId", "groups"}}})},
                      {"where", Json{{"fieldFilter", Json{{"field", Json{{"fieldPath", "members"}}},
                                                           {"op", "ARRAY_CONTAINS"},
                                                           {"value", Json{{"stringValue", std::string(uid)}}}}}}}}}};
}

Result<std::vector<Team>, DirectoryError> read_query_answer(const Result<Bytes, DirectoryError>& body) {
    if (!body.ok()) return Err(body.error());
    // An empty answer counts as an empty list.
    const auto json = body.value().empty() ? http::parse_json(std::string_view("[]")) : http::parse_json(body.value());
    if (!json || !json->is_array()) return Err(DirectoryError::unexpected());
    std::vector<std::pair<std::string, Team>> keyed;
    for (Team& team : read_query_documents(*json)) keyed.emplace_back(lower_case(team.name), std::move(team));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Team> out;
    out.reserve(keyed.size());
    for (auto& [key, team] : keyed) out.push_back(std::move(team));
    return out;
}

}  // namespace

Result<std::optional<Team>, DirectoryError> get_group(const Client& client, std::string_view team_id) {
    auto doc = request_document(client, http::Method::Get, {"groups", std::string(team_id)}, std::nullopt, nullptr, true);
    if (!doc.ok()) return Err(doc.error());
    if (!doc.value()) return std::optional<Team>();
    return read_team(*doc.value());
}

std::vector<Team> read_query_documents(const Json& elements) {
    std::vector<Team> out;
    if (!elements.is_array()) return out;
    for (const Json& element : elements) {
        if (!element.is_object()) continue;
        const auto doc = element.find("document");
        if (doc == element.end()) continue;
        const auto read = read_document(*doc);
        if (!read) continue;
        if (auto team = read_team(*read)) out.push_back(std::move(*team));
    }
    return out;
}

Result<std::vector<Team>, DirectoryError> run_query(const Client& client, std::string_view uid) {
    const Json query = members_query(uid);
    return read_query_answer(send(client, http::Method::Post, documents_url(client) + ":runQuery", &query));
}

Result<std::vector<Team>, DirectoryError> run_query_with_token(const TokenClient& client, std::string_view uid) {
    const Json query = members_query(uid);
    return read_query_answer(
        send_with_token(client, http::Method::Post, documents_url_with_token(client) + ":runQuery", &query));
}

Result<TeamHostList, DirectoryError> list_team_hosts(const Client& client, std::string_view team_id) {
    auto documents = list_collection(client, {"groups", std::string(team_id), "hosts"});
    if (!documents.ok()) return Err(documents.error());
    return TeamHostList{read_macs(documents.value()), read_phones(documents.value())};
}

Result<std::vector<DirectoryHost>, DirectoryError> team_host_ids(const Client& client, std::string_view team_id) {
    auto hosts = list_team_hosts(client, team_id);
    if (!hosts.ok()) return Err(hosts.error());
    return std::move(hosts.value().macs);
}

model::MacRecord mac_record(const DirectoryHost& h, std::int64_t now_ms) {
    model::MacRecord r;
    r.id = h.id();
    r.owner = h.owner;
    r.owner_email = h.owner_email;
    r.name = h.name;
    r.address = h.address;
    r.port = h.port;
    r.key = h.key;
    r.build = h.build;
    r.ask = h.ask;
    r.updated_at_ms = h.updated_at;
    if (h.status) r.status = std::string(mac_status_text(*h.status));
    r.away = h.away;
    r.hidden = h.hidden;
    r.allows_browsers = h.allows_browsers;
    r.usable = presence::is_usable(h);
    r.online = presence::is_online(h, now_ms);
    return r;
}

model::TeamRecord build_team_record(const Team& team, const std::vector<DirectoryHost>& macs) {
    model::TeamRecord r;
    r.id = team.id;
    r.name = team.name;
    for (const std::string& uid : team.members) {
        model::TeamPersonRecord p;
        p.uid = uid;
        if (const auto it = team.people.find(uid); it != team.people.end()) {
            p.email = it->second.email;
            p.name = it->second.name;
        }
        p.label = member_label(team.people, uid);
        p.admin = std::find(team.admins.begin(), team.admins.end(), uid) != team.admins.end();
        r.people.push_back(std::move(p));
    }
    for (const DirectoryHost& mac : macs) r.mac_ids.push_back(mac.id());
    return r;
}

std::optional<model::AccountError> publish_refusal(std::string_view subject, const std::vector<std::string>& team_names) {
    if (team_names.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& name : team_names) {
        std::string clean = session::sanitize_display_name(name, false, 32);
        if (clean.empty()) clean = "a team";
        if (!joined.empty()) joined += ", ";
        joined += clean;
    }
    return model::AccountError{model::AccountError::Refused{
        std::string(subject) + " could not be listed in " + joined +
        ": another member's entry already holds its id there."}};
}

}  // namespace directory

namespace account_error {

model::AccountError from_directory(const directory::DirectoryError& error) {
    using E = model::AccountError;
    using K = directory::DirectoryError::Kind;
    switch (error.kind) {
        case K::NotSignedIn: return E{E::NotSignedIn{}};
        case K::Refused: return E{E::Refused{"The directory refused this: your account is not allowed to do it."}};
        case K::Conflict: return E{E::Other{"Someone else changed this at the same moment. Try again."}};
        case K::Unreachable:
            return E{E::Network{"The Orbenvaile directory could not be reached (" + std::to_string(error.status) + ")."}};
        case K::Unexpected: return E{E::Other{"The Orbenvaile directory answered something unexpected."}};
        case K::LastAdmin: return E{E::Refused{"Name another admin first: a team cannot be left without one."}};
    }
    return E{E::Other{"The Orbenvaile directory answered something unexpected."}};
}

}  // namespace account_error
}  // namespace orbenvaile::client
