// Publishing this Mac, a phone or a viewing device under the account, and taking a host out.
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/base64.hpp"

namespace orbenvaile::client::engine::account {

namespace {

using model::AccountError;

AccountError other(std::string reason) { return AccountError{AccountError::Other{std::move(reason)}}; }
AccountError directory_error(const directory::DirectoryError& e) { return account_error::from_directory(e); }

bool teams_addressable(const std::vector<directory::Team>& teams) {
    for (const auto& team : teams)
        if (!is_directory_id(team.id)) return false;
    return true;
}

// Steps shared by a Mac and a phone once the host entry is checked: the host document, the
// relay's note, the share with every team, and what the read of the teams vouches for.
Result<std::string, AccountError> publish_host(AccountEngineState& state, const IdentitySession& s,
                                               DirectoryHost host, bool phone, std::string_view subject) {
    const directory::Client& dir = state.directory;
    const std::string id = host.id();
    const auto fields_now = [&] {
        const std::int64_t now = std::max<std::int64_t>(0, state.now_ms());
        return phone ? directory::phone_fields(host, now) : directory::mac_fields(host, now);
    };
    const Fields mine = fields_now();
    auto written = directory::request_document(dir, http::Method::Patch, {"users", s.uid, "hosts", id}, std::nullopt,
                                               &mine, false);
    if (!written) return Err(directory_error(written.error()));
    if (auto noted = directory::note_relay_host(dir, s.uid, id); !noted) return Err(directory_error(noted.error()));
    auto teams = directory::run_query(dir, s.uid);
    if (!teams) return Err(directory_error(teams.error()));
    if (!teams_addressable(teams.value())) return Err(other(kNotDirectoryId));
    std::vector<std::string> refusals;
    for (const directory::Team& team : teams.value()) {
        const Fields shared = fields_now();
        auto put = directory::request_document(dir, http::Method::Patch, {"groups", team.id, "hosts", id},
                                               std::nullopt, &shared, false);
        if (put) continue;
        if (put.error().kind != directory::DirectoryError::Kind::Refused) return Err(directory_error(put.error()));
        refusals.push_back(team.name);
    }
    keep_directory_accounts(state, s.uid, teams.value());
    if (auto refused = directory::publish_refusal(subject, refusals)) return Err(std::move(*refused));
    return id;
}

std::optional<AccountError> status_problem(const std::optional<std::string>& status, std::optional<MacStatus>& out) {
    if (!status) return std::nullopt;
    out = directory::parse_mac_status(*status);
    if (!out) return other("not a Mac status: " + *status);
    return std::nullopt;
}

}  // namespace

Result<std::string, AccountError> publish_mac_task(std::shared_ptr<AccountEngineState> state,
                                                   model::MacPublication mac) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    DirectoryHost host;
    if (auto problem = status_problem(mac.status, host.status)) return Err(std::move(*problem));
    if (mac.port == 0 || !is_single_word(mac.address) || !session::is_valid_p256_key(mac.key))
        return Err(other("the Mac's address, port or key cannot be used"));
    if (!is_directory_id(s.uid)) return Err(other(kNotDirectoryId));
    host.owner = s.uid;
    host.owner_email = s.email;
    host.name = mac.name;
    host.address = mac.address;
    host.port = mac.port;
    host.key = mac.key;
    host.build = mac.build;
    host.ask = mac.ask;
    host.away = mac.away;
    host.hidden = mac.hidden;
    host.allows_browsers = mac.allows_browsers;
    return publish_host(*state, s, std::move(host), false, "This Mac");
}

Result<std::string, AccountError> publish_phone_task(std::shared_ptr<AccountEngineState> state,
                                                     model::PhonePublication phone) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    DirectoryHost host;
    if (auto problem = status_problem(phone.status, host.status)) return Err(std::move(*problem));
    if (phone.port == 0 || !session::is_valid_p256_key(phone.key))
        return Err(other("the phone's port or key cannot be used"));
    if (!is_directory_id(s.uid)) return Err(other(kNotDirectoryId));
    host.owner = s.uid;
    host.owner_email = s.email;
    host.name = phone.name;
    host.port = phone.port;
    host.key = phone.key;
    host.build = phone.build;
    host.ask = true;
    return publish_host(*state, s, std::move(host), true, "This device");
}

Result<std::string, AccountError> attest_phone_task(std::shared_ptr<AccountEngineState> state, Bytes key) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    if (!session::is_valid_p256_key(key)) return Err(other("the phone's key cannot be used"));
    if (!is_directory_id(current.value().uid)) return Err(other(kNotDirectoryId));
    const std::string id = session::sha256_hex(key);
    if (auto noted = directory::note_relay_host(state->directory, current.value().uid, id); !noted)
        return Err(directory_error(noted.error()));
    return id;
}

Status<AccountError> publish_device_task(std::shared_ptr<AccountEngineState> state, Bytes public_key,
                                         std::string name) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    if (!is_directory_id(s.uid)) return Err(other(kNotDirectoryId));
    Fields fields;
    fields.emplace("key", FirestoreValue{FirestoreValue::String{wire::base64::encode(public_key)}});
    fields.emplace("name", FirestoreValue{FirestoreValue::String{truncate_chars(name)}});
    if (s.email) fields.emplace("email", FirestoreValue{FirestoreValue::String{trim_lower(*s.email)}});
    fields.emplace("updatedAt", FirestoreValue{FirestoreValue::Timestamp{std::max<std::int64_t>(0, state->now_ms())}});
    auto written = directory::request_document(state->directory, http::Method::Patch,
                                               {"users", s.uid, "devices", session::sha256_hex(public_key)},
                                               std::nullopt, &fields, false);
    if (!written) return Err(directory_error(written.error()));
    return Ok{};
}

Status<AccountError> remove_mac_task(std::shared_ptr<AccountEngineState> state, std::string id) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const std::string& uid = current.value().uid;
    if (!is_key_id(id) || !is_directory_id(uid)) return Err(other(kNotDirectoryId));
    const directory::Client& dir = state->directory;
    auto teams = directory::run_query(dir, uid);
    if (!teams) return Err(directory_error(teams.error()));
    if (!teams_addressable(teams.value())) return Err(other(kNotDirectoryId));
    for (const directory::Team& team : teams.value()) {
        auto gone = directory::delete_team_host(dir, team.id, id);
        if (!gone && gone.error().kind != directory::DirectoryError::Kind::Refused)
            return Err(directory_error(gone.error()));
    }
    if (auto gone = directory::delete_document(dir, {"relay", uid, "hosts", id}); !gone)
        return Err(directory_error(gone.error()));
    if (auto gone = directory::delete_document(dir, {"users", uid, "hosts", id}); !gone)
        return Err(directory_error(gone.error()));
    return Ok{};
}

}  // namespace orbenvaile::client::engine::account
