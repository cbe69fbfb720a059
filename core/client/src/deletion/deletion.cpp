#include "orbenvaile/client/deletion/deletion.hpp"

#include <algorithm>

#include "engine/account/team_steps.hpp"
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/http/json.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/client/presence/presence.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client::engine::account {

namespace {

using directory::DirectoryError;
using model::AccountError;

AccountError directory_error(const DirectoryError& e) { return account_error::from_directory(e); }
AccountError not_addressable() { return AccountError{AccountError::Other{"not a directory id"}}; }

bool teams_addressable(const std::vector<directory::Team>& teams) {
    return std::all_of(teams.begin(), teams.end(), [](const auto& t) { return is_directory_id(t.id); });
}

// Leaves one team: hands it over first when it has a record, then takes my hosts out and me;
// the last member deletes the team with every host document in it.
Status<AccountError> leave(const TeamSteps& steps, const directory::Team& team, const std::string& me,
                           const model::HandoverRecord* handover) {
    if (handover) {
        auto read = steps.required_read(team.id);
        if (!read) return Err(std::move(read).error());
        if (client::account::remove_uid(read.value().team, handover->successor, true))
            return Err(directory_error(DirectoryError::last_admin()));
        if (auto written = steps.rewrite(read.value()); !written) return written;
    }
    auto read = steps.required_read(team.id);
    if (!read) return Err(std::move(read).error());
    const directory::Team& now = read.value().team;
    const bool last = now.members.size() == 1 && now.members[0] == me;
    if (!last && now.admins.size() == 1 && now.admins[0] == me) return Err(directory_error(DirectoryError::last_admin()));
    if (last) {
        if (auto gone = steps.delete_all({"groups", team.id, "hosts"}); !gone) return Err(directory_error(gone.error()));
        if (auto gone = steps.remove({"groups", team.id}); !gone) return Err(directory_error(gone.error()));
        return Ok{};
    }
    if (auto gone = steps.delete_owned_hosts(team.id, me, false); !gone) return Err(directory_error(gone.error()));
    auto again = steps.required_read(team.id);
    if (!again) return Err(std::move(again).error());
    take_out(again.value().team, me);
    return steps.rewrite(again.value());
}

// Every document under users/<uid>/hosts, whatever it holds, with its relay note (under the
// document's own id and, for a host whose key names another id, under that one too).
Status<AccountError> delete_my_hosts(const TeamSteps& steps, const std::string& uid) {
    for (int page = 0; page <= kMaxPages; ++page) {
        auto listed = steps.list({"users", uid, "hosts"});
        if (!listed) return Err(directory_error(listed.error()));
        if (listed.value().empty()) return Ok{};
        if (page == kMaxPages) break;
        for (const directory::Document& doc : listed.value()) {
            const std::string id(doc.id());
            if (!is_directory_id(id)) return Err(directory_error(DirectoryError::unexpected()));
            auto host = directory::read_mac(doc.fields);
            if (!host) host = directory::read_phone(doc.fields);
            if (host && host->id() != id) {
                if (auto gone = steps.remove({"relay", uid, "hosts", host->id()}); !gone)
                    return Err(directory_error(gone.error()));
            }
            if (auto gone = steps.remove({"relay", uid, "hosts", id}); !gone) return Err(directory_error(gone.error()));
            if (auto gone = steps.remove({"users", uid, "hosts", id}); !gone) return Err(directory_error(gone.error()));
        }
    }
    return Err(directory_error(DirectoryError::unexpected()));
}

AccountError identity_error(const SignInError& e) {
    if (e.kind == SignInError::Kind::Refused &&
        (e.payload == "TOKEN_EXPIRED" || e.payload == "INVALID_ID_TOKEN" || e.payload == "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"))
        return AccountError{AccountError::RecentSignInRequired{}};
    if (e.kind == SignInError::Kind::Refused || e.kind == SignInError::Kind::PrivatePreview ||
        e.kind == SignInError::Kind::Network)
        return e.to_account_error();
    return AccountError{AccountError::Refused{e.text()}};
}

}  // namespace

Result<std::vector<model::HandoverRecord>, AccountError> handovers_task(std::shared_ptr<AccountEngineState> state) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    auto teams = directory::run_query(state->directory, current.value().uid);
    if (!teams) return Err(directory_error(teams.error()));
    return client::account::team_handovers(teams.value(), current.value().uid);
}

Status<AccountError> delete_account_task(std::shared_ptr<AccountEngineState> state, bool handing_over) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const IdentitySession& s = current.value();
    const std::string& uid = s.uid;
    const std::int64_t now = std::max<std::int64_t>(0, state->now_ms());
    const auto signed_in = identity::read_auth_time(s.id_token);
    if (!signed_in || now - *signed_in > recent_sign_in_ms - 1) return Err(AccountError{AccountError::RecentSignInRequired{}});
    if (!is_directory_id(uid)) return Err(not_addressable());

    const TeamSteps steps = TeamSteps::with_token(*state, s.id_token);
    const directory::TokenClient token_client{state->token_directory, s.id_token};
    auto teams = directory::run_query_with_token(token_client, uid);
    if (!teams) return Err(directory_error(teams.error()));
    if (!teams_addressable(teams.value())) return Err(not_addressable());
    const auto records = client::account::team_handovers(teams.value(), uid);
    if (!records.empty() && !handing_over) {
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r.group_name);
        return Err(AccountError{AccountError::SoleAdmin{std::move(names)}});
    }

    for (const directory::Team& team : teams.value()) {
        const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.group == team.id; });
        if (auto left = leave(steps, team, uid, record == records.end() ? nullptr : &*record); !left) return left;
    }

    if (s.email) {
        const std::string email = trim_lower(*s.email);
        if (!is_directory_id(email)) return Err(not_addressable());
        // Each invitation goes by its own document name, whatever its fields say.
        if (auto invites = steps.list({"invites", email, "groups"})) {
            for (const directory::Document& doc : invites.value()) {
                if (!directory::map_get(doc.fields, "group") || !directory::map_get(doc.fields, "groupName")) continue;
                const std::string id(doc.id());
                if (!is_directory_id(id)) return Err(directory_error(DirectoryError::unexpected()));
                if (auto gone = steps.remove({"invites", email, "groups", id}); !gone)
                    return Err(directory_error(gone.error()));
            }
        }
    }

    if (auto gone = delete_my_hosts(steps, uid); !gone) return gone;
    for (const char* collection : {"devices", "push"}) {
        if (auto gone = steps.delete_all({"users", uid, collection}); !gone) return Err(directory_error(gone.error()));
    }

    const std::string body = http::json_text(http::Json{{"idToken", s.id_token}});
    auto deleted = identity::call_toolkit(*state->identity, state->identity->settings().identity_toolkit,
                                          "/v1/accounts:delete", "application/json", Bytes(body.begin(), body.end()));
    if (!deleted && !(deleted.error().kind == SignInError::Kind::Refused && deleted.error().payload == "USER_NOT_FOUND"))
        return Err(identity_error(deleted.error()));

    (void)identity::delete_session_of(*state->identity, uid);  // the account is gone either way
    forget_directory_caches(*state);
    return Ok{};
}

}  // namespace orbenvaile::client::engine::account
