#include "orbenvaile/client/push/push.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/http/helpers.hpp"
#include "orbenvaile/client/http/http.hpp"
#include "orbenvaile/client/http/json.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {

namespace push {

namespace {

bool is_callee_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E && c != '/'; });
}

bool is_call_id(std::string_view id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

PushError error(PushError::Kind kind, std::string reason = {}) { return PushError{kind, std::move(reason)}; }

}  // namespace

std::string PushError::text() const {
    switch (kind) {
        case Kind::Invalid: return reason;
        case Kind::ServiceRefused: return "the push service refused: " + reason;
        case Kind::TooManyCalls: return "too many calls in a short time; try again in a minute";
        case Kind::NotConfigured: return "the push service is not configured yet";
        case Kind::NoAnswer: return reason;
    }
    return reason;
}

model::AccountError PushError::to_account_error() const {
    using E = model::AccountError;
    switch (kind) {
        case Kind::Invalid:
        case Kind::NotConfigured: return E{E::Other{text()}};
        case Kind::ServiceRefused:
        case Kind::TooManyCalls: return E{E::Refused{text()}};
        case Kind::NoAnswer: return E{E::Network{text()}};
    }
    return E{E::Network{text()}};
}

Result<std::uint32_t, PushError> ring(http::Client& client, std::string_view push_url, std::string_view id_token,
                                      const std::vector<std::string>& to, std::string_view call_id,
                                      const std::optional<std::string>& group) {
    const std::string limit = "a ring goes to 1 to " + std::to_string(kRingLimit) + " accounts";
    if (to.empty() || to.size() > kRingLimit) return Err(error(PushError::Kind::Invalid, limit));
    for (const std::string& id : to)
        if (!is_callee_id(id)) return Err(error(PushError::Kind::Invalid, limit));
    if (!is_call_id(call_id)) return Err(error(PushError::Kind::Invalid, "not a call id"));

    std::string_view base = push_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Members in the order call, group, to.
    std::string body = "{\"call\":" + http::json_text(http::Json(std::string(call_id)));
    if (group) body += ",\"group\":" + http::json_text(http::Json(*group));
    body += ",\"to\":" + http::json_text(http::Json(to)) + "}";
    auto answer = http::send(client, http::Method::Post, std::string(base) + "/ring", id_token,
                             http::Body{"application/json", Bytes(body.begin(), body.end())});
    if (!answer) return Err(error(PushError::Kind::NoAnswer, std::move(answer).error()));
    const std::uint16_t status = answer->status;
    if (status == 200) {
        const auto json = http::parse_json(answer->body);
        if (json && json->is_object()) {
            const auto sent = json->find("sent");
            if (sent != json->end() && sent->is_number_unsigned())
                return static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(sent->get<std::uint64_t>(), std::numeric_limits<std::uint32_t>::max()));
            if (sent != json->end() && sent->is_number_integer() && sent->get<std::int64_t>() >= 0)
                return static_cast<std::uint32_t>(std::min<std::int64_t>(sent->get<std::int64_t>(),
                                                                         std::numeric_limits<std::uint32_t>::max()));
        }
        return Err(error(PushError::Kind::NoAnswer, "the push service's answer is unreadable"));
    }
    if (status == 400 || status == 401 || status == 403)
        return Err(error(PushError::Kind::ServiceRefused, http::read_error_body(status, answer->body)));
    if (status == 429) return Err(error(PushError::Kind::TooManyCalls));
    if (status == 503) return Err(error(PushError::Kind::NotConfigured));
    return Err(error(PushError::Kind::NoAnswer,
                     "the push service did not answer: " + http::read_error_body(status, answer->body)));
}

}  // namespace push

namespace engine::account {

namespace {

model::AccountError other(std::string reason) { return model::AccountError{model::AccountError::Other{std::move(reason)}}; }

bool is_push_token(std::string_view token) {
    return token.size() >= 64 && token.size() <= 200 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

Result<std::uint32_t, model::AccountError> request_ring_task(std::shared_ptr<AccountEngineState> state,
                                                             std::string push_url, std::vector<std::string> uids,
                                                             std::string call_id) {
    if (!state->configured) return Err(other("backend not configured"));
    const auto stored = identity::load_session(state->identity->secrets());
    if (!stored) return 0u;
    const std::string& me = stored->uid;
    std::set<std::string> owners;
    {
        std::lock_guard lock(state->phone_owners_mutex);
        owners = state->phone_owners;
    }
    std::vector<directory::Team> teams;
    {
        std::lock_guard lock(state->teams_mutex);
        teams = state->directory_teams;
    }
    // None (my own account) first, then the teams by id.
    std::map<std::optional<std::string>, std::vector<std::string>> groups;
    std::set<std::string> asked;
    const auto has = [](const directory::Team& t, const std::string& uid) {
        return std::find(t.members.begin(), t.members.end(), uid) != t.members.end();
    };
    for (const std::string& uid : uids) {
        if (!owners.count(uid) || !asked.insert(uid).second) continue;
        if (uid == me) {
            groups[std::nullopt].push_back(uid);
            continue;
        }
        const auto team = std::find_if(teams.begin(), teams.end(),
                                       [&](const directory::Team& t) { return has(t, me) && has(t, uid); });
        if (team != teams.end()) groups[team->id].push_back(uid);
    }
    if (groups.empty()) return 0u;

    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    std::uint64_t total = 0;
    for (const auto& [group, callees] : groups) {
        for (std::size_t at = 0; at < callees.size(); at += push::kRingLimit) {
            const std::vector<std::string> chunk(
                callees.begin() + static_cast<std::ptrdiff_t>(at),
                callees.begin() + static_cast<std::ptrdiff_t>(std::min(callees.size(), at + push::kRingLimit)));
            auto sent = push::ring(*state->http, push_url, current.value().id_token, chunk, call_id, group);
            if (!sent) return Err(sent.error().to_account_error());
            total = std::min<std::uint64_t>(total + sent.value(), std::numeric_limits<std::uint32_t>::max());
        }
    }
    return static_cast<std::uint32_t>(total);
}

Result<std::string, model::AccountError> register_push_task(std::shared_ptr<AccountEngineState> state, Bytes key,
                                                            std::string token, std::string environment) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    if (!session::is_valid_p256_key(key)) return Err(other("the phone's key cannot be used"));
    if (!is_push_token(token)) return Err(other("not a push token"));
    if (environment != "sandbox" && environment != "production")
        return Err(other("the push environment is sandbox or production"));
    const std::string& uid = current.value().uid;
    if (!is_directory_id(uid)) return Err(other("not a directory id"));
    const std::string device = session::sha256_hex(key);
    Fields fields;
    fields.emplace("token", FirestoreValue{FirestoreValue::String{std::move(token)}});
    fields.emplace("env", FirestoreValue{FirestoreValue::String{std::move(environment)}});
    fields.emplace("updatedAt", FirestoreValue{FirestoreValue::Timestamp{std::max<std::int64_t>(0, state->now_ms())}});
    auto written = directory::request_document(state->directory, http::Method::Patch, {"users", uid, "push", device},
                                               std::nullopt, &fields, false);
    if (!written) return Err(account_error::from_directory(written.error()));
    return device;
}

Status<model::AccountError> unregister_push_task(std::shared_ptr<AccountEngineState> state, Bytes key) {
    auto current = session(*state);
    if (!current) return Err(std::move(current).error());
    const std::string& uid = current.value().uid;
    if (!is_directory_id(uid)) return Err(other("not a directory id"));
    if (auto gone = directory::delete_document(state->directory, {"users", uid, "push", session::sha256_hex(key)}); !gone)
        return Err(account_error::from_directory(gone.error()));
    return Ok{};
}

}  // namespace engine::account
}  // namespace orbenvaile::client
