// The directory's documents: the fields of host and team documents as the core writes them, and
// their decoding back into the core's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbenvaile/client/directory/directory_client.hpp"
#include "orbenvaile/client/directory/names.hpp"
#include "orbenvaile/client/firestore/value.hpp"
#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client {

enum class MacStatus {
    InCall,        // "call"
    DoNotDisturb,  // "dnd"
};

// A host document (a Mac or a phone) decoded, or about to be written.
struct DirectoryHost {
    std::optional<std::int64_t> updated_at;  // ms
    std::string owner;
    std::string name;
    std::string address;
    Bytes key;
    std::optional<std::string> owner_email;
    std::optional<std::string> build;
    std::uint16_t port = 0;
    bool ask = true;
    bool away = false;
    bool hidden = false;
    bool allows_browsers = false;
    std::optional<MacStatus> status;

    // The key id: sha256_hex of the key.
    std::string id() const;
    bool operator==(const DirectoryHost&) const = default;
};

namespace directory {

struct Team {
    std::string id;
    std::string name;
    std::vector<std::string> admins;
    std::vector<std::string> members;
    std::optional<std::string> update_time;  // for a later conditional write
    People people;
    bool operator==(const Team&) const = default;
};

Fields mac_fields(const DirectoryHost& host, std::int64_t time_ms);
Fields phone_fields(const DirectoryHost& host, std::int64_t time_ms);
Fields team_fields(const Team& team);

// The text under the key when it is a string value.
std::optional<std::string> map_get(const Fields& fields, std::string_view key);

std::optional<DirectoryHost> read_host_fields(const Fields& fields);
// A usable Mac: no "kind" at all, port not 0, a single-word address, a valid P-256 key.
std::optional<DirectoryHost> read_mac(const Fields& fields);
// A usable phone: "kind" is "phone", port not 0, an empty or single-word address, a valid key.
std::optional<DirectoryHost> read_phone(const Fields& fields);
std::optional<MacStatus> parse_mac_status(std::string_view text);
std::string_view mac_status_text(MacStatus status);
std::optional<std::vector<std::string>> read_string_list(const FirestoreValue& value);
std::optional<Team> read_team(const Document& document);

// Listed documents read as Macs (or phones) whose document id is the key id of their key.
std::vector<DirectoryHost> read_macs(const std::vector<Document>& documents);
std::vector<DirectoryHost> read_phones(const std::vector<Document>& documents);
// A team's "people" map value: members whose value is a map, with their texts.
std::vector<std::pair<std::string, TeamPerson>> read_people_map(const FirestoreValue::Map& people);

}  // namespace directory
}  // namespace orbenvaile::client
