#include "orbenvaile/client/directory/documents.hpp"

#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/base64.hpp"

namespace orbenvaile::client {

using V = FirestoreValue;

std::string DirectoryHost::id() const { return session::sha256_hex(key); }

namespace directory {
namespace {

V text(std::string s) { return V{V::String{std::move(s)}}; }
V flag(bool b) { return V{V::Bool{b}}; }

const V* find(const Fields& fields, std::string_view key) {
    const auto it = fields.find(std::string(key));
    return it == fields.end() ? nullptr : &it->second;
}

bool usable_key(const Bytes& key) { return session::is_valid_p256_key(key); }

}  // namespace

Fields mac_fields(const DirectoryHost& h, std::int64_t time_ms) {
    Fields f;
    f.emplace("owner", text(h.owner));
    f.emplace("name", text(truncate_chars(h.name)));
    f.emplace("address", text(h.address));
    f.emplace("port", V{V::Integer{h.port}});
    f.emplace("key", text(wire::base64::encode(h.key)));
    f.emplace("ask", flag(h.ask));
    f.emplace("updatedAt", V{V::Timestamp{time_ms}});
    if (h.owner_email) f.emplace("ownerEmail", text(trim_lower(*h.owner_email)));
    if (h.build) f.emplace("build", text(truncate_chars(*h.build)));
    if (h.status) f.emplace("status", text(std::string(mac_status_text(*h.status))));
    if (h.away) f.emplace("away", flag(true));
    if (h.hidden) f.emplace("hidden", flag(true));
    if (h.allows_browsers) f.emplace("allowsBrowsers", flag(true));
    return f;
}

Fields phone_fields(const DirectoryHost& h, std::int64_t time_ms) {
    Fields f = mac_fields(h, time_ms);
    f.emplace("kind", text("phone"));
    return f;
}

Fields team_fields(const Team& team) {
    Fields people;
    for (const auto& [uid, person] : team.people) {
        Fields entry;
        if (person.email) entry.emplace("email", text(*person.email));
        if (person.name) entry.emplace("name", text(*person.name));
        people.emplace(uid, V{V::Map{std::move(entry)}});
    }
    Fields f;
    f.emplace("name", text(team.name));
    f.emplace("admins", firestore::string_array_value(team.admins));
    f.emplace("members", firestore::string_array_value(team.members));
    f.emplace("people", V{V::Map{std::move(people)}});
    return f;
}

std::optional<std::string> map_get(const Fields& fields, std::string_view key) {
    const V* v = find(fields, key);
    if (!v || !v->as_string()) return std::nullopt;
    return *v->as_string();
}

std::optional<MacStatus> parse_mac_status(std::string_view text) {
    if (text == "call") return MacStatus::InCall;
    if (text == "dnd") return MacStatus::DoNotDisturb;
    return std::nullopt;
}

std::string_view mac_status_text(MacStatus status) { return status == MacStatus::InCall ? "call" : "dnd"; }

std::optional<DirectoryHost> read_host_fields(const Fields& fields) {
    const V* port = find(fields, "port");
    const auto owner = map_get(fields, "owner");
    const auto name = map_get(fields, "name");
    const auto address = map_get(fields, "address");
    if (!port || !port->as_integer() || !owner || !name || !address) return std::nullopt;
    if (*port->as_integer() < 0 || *port->as_integer() > 65535) return std::nullopt;
    const auto key_text = map_get(fields, "key");
    if (!key_text) return std::nullopt;
    auto key = wire::base64::decode(*key_text);
    if (!key) return std::nullopt;

    DirectoryHost h;
    h.owner = *owner;
    h.name = *name;
    h.address = *address;
    h.port = static_cast<std::uint16_t>(*port->as_integer());
    h.key = std::move(*key);
    h.owner_email = map_get(fields, "ownerEmail");
    h.build = map_get(fields, "build");
    const auto boolean = [&](std::string_view k, bool otherwise) {
        const V* v = find(fields, k);
        return v && v->as_bool() ? *v->as_bool() : otherwise;
    };
    h.ask = boolean("ask", true);
    h.away = boolean("away", false);
    h.hidden = boolean("hidden", false);
    h.allows_browsers = boolean("allowsBrowsers", false);
    if (const V* t = find(fields, "updatedAt"); t && t->as_timestamp()) h.updated_at = *t->as_timestamp();
    if (const auto status = map_get(fields, "status")) h.status = parse_mac_status(*status);
    return h;
}

std::optional<DirectoryHost> read_mac(const Fields& fields) {
    if (find(fields, "kind")) return std::nullopt;
    auto h = read_host_fields(fields);
    if (!h || h->port == 0 || !is_single_word(h->address) || !usable_key(h->key)) return std::nullopt;
    return h;
}

std::optional<DirectoryHost> read_phone(const Fields& fields) {
    if (map_get(fields, "kind") != "phone") return std::nullopt;
    auto h = read_host_fields(fields);
    if (!h || h->port == 0 || !(h->address.empty() || is_single_word(h->address)) || !usable_key(h->key))
        return std::nullopt;
    return h;
}

std::optional<std::vector<std::string>> read_string_list(const V& value) {
    const V::Array* array = value.as_array();
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->items.size());
    for (const V& item : array->items) {
        if (!item.as_string()) return std::nullopt;
        out.push_back(*item.as_string());
    }
    return out;
}

std::vector<std::pair<std::string, TeamPerson>> read_people_map(const V::Map& people) {
    std::vector<std::pair<std::string, TeamPerson>> out;
    for (const auto& [uid, value] : people.fields) {
        const V::Map* entry = value.as_map();
        if (!entry) continue;
        out.emplace_back(uid, TeamPerson{map_get(entry->fields, "email"), map_get(entry->fields, "name")});
    }
    return out;
}

std::optional<Team> read_team(const Document& document) {
    Team team;
    if (const V* people = find(document.fields, "people"); people && people->as_map()) {
        for (auto& [uid, person] : read_people_map(*people->as_map())) team.people.emplace(uid, std::move(person));
    }
    team.id = std::string(document.id());
    const auto name = map_get(document.fields, "name");
    const V* admins = find(document.fields, "admins");
    const V* members = find(document.fields, "members");
    if (!name || !admins || !members) return std::nullopt;
    auto admin_list = read_string_list(*admins);
    auto member_list = read_string_list(*members);
    if (!admin_list || !member_list) return std::nullopt;
    team.name = *name;
    team.admins = std::move(*admin_list);
    team.members = std::move(*member_list);
    team.update_time = document.update_time;
    return team;
}

namespace {

template <class Reader>
std::vector<DirectoryHost> read_hosts(const std::vector<Document>& documents, Reader reader) {
    std::vector<DirectoryHost> out;
    for (const Document& doc : documents) {
        auto host = reader(doc.fields);
        if (host && doc.id() == host->id()) out.push_back(std::move(*host));
    }
    return out;
}

}  // namespace

std::vector<DirectoryHost> read_macs(const std::vector<Document>& documents) { return read_hosts(documents, read_mac); }
std::vector<DirectoryHost> read_phones(const std::vector<Document>& documents) {
    return read_hosts(documents, read_phone);
}

}  // namespace directory
}  // namespace orbenvaile::client
