// The account check of a viewer at this Mac: a device registered here, a token for its own
// account, or the directory's word for a device it lists; then revocation and the account rule.
#include "orbenvaile/client/directory/queries.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/base64.hpp"

namespace orbenvaile::client::engine::account {

namespace {

model::AccountDecision refused(model::AccountRefusal why) {
    return model::AccountDecision{model::AccountDecision::Refused{why}};
}

// An admission's verdict, or the refusal it stands for.
std::optional<model::AccountDecision> refusal_of(const host_access::Admission& a) {
    using K = host_access::Admission::Kind;
    switch (a.kind) {
        case K::Admitted: return std::nullopt;
        case K::NotVouched: return refused(model::AccountRefusal::RegistrationRequired);
        case K::NotAllowed:
        case K::Revoked: return refused(model::AccountRefusal::Refused);
    }
    return refused(model::AccountRefusal::Refused);
}

model::AccountDecision verdict(AccountEngineState& state, model::DeviceRecord device, bool known,
                               const std::optional<std::string>& owner) {
    model::AccountVerdict v;
    v.is_owner = owner && *owner == device.uid;
    if (!v.is_owner) {
        std::lock_guard lock(state.teams_mutex);
        for (const directory::Team& team : state.directory_teams) {
            if (std::find(team.members.begin(), team.members.end(), device.uid) != team.members.end()) {
                v.group = team.name;
                break;
            }
        }
    }
    v.device = std::move(device);
    v.known = known;
    return model::AccountDecision{model::AccountDecision::Verified{std::move(v)}};
}

}  // namespace

model::AccountDecision verify_account_task(std::shared_ptr<AccountEngineState> state, model::AccountCheck check,
                                           std::optional<std::string> my_uid) {
    AccountEngineState& s = *state;
    const auto stored = identity::load_session(s.identity->secrets());
    const std::optional<std::string> owner = my_uid ? my_uid : (stored ? std::optional(stored->uid) : std::nullopt);
    const std::string id = session::sha256_hex(check.public_key);

    host_access::SignatureCheck known;
    {
        std::lock_guard lock(s.access.mutex);
        known = host_access::verdict_by_signature(s.access.lists, check.uid, check.public_key, check.signature,
                                                  check.message);
    }
    switch (known.kind) {
        case host_access::SignatureCheck::Kind::NotProven: return refused(model::AccountRefusal::Refused);
        case host_access::SignatureCheck::Kind::Verdict:
            if (auto no = refusal_of(*known.verdict)) return *no;
            return verdict(s, *known.verdict->device, true, owner);
        case host_access::SignatureCheck::Kind::UnknownDevice: break;
    }

    if (check.id_token) {
        auto token = verifier::verify_id_token(*s.verifier, *check.id_token);
        if (!token) return refused(model::AccountRefusal::Refused);
        host_access::Admission admitted;
        {
            std::lock_guard lock(s.access.mutex);
            admitted = host_access::verdict_by_token(s.access.lists, check.uid, check.public_key, token.value(),
                                                     std::max<std::int64_t>(0, s.now_ms()));
        }
        if (auto no = refusal_of(admitted)) {
            // A token that does not prove the account never asks for a registration instead.
            return refused(model::AccountRefusal::Refused);
        }
        return verdict(s, *admitted.device, false, owner);
    }

    {
        std::lock_guard lock(s.access.mutex);
        if (!host_access::in_vouched_sets(s.access.lists, check.uid))
            return refused(model::AccountRefusal::RegistrationRequired);
    }
    if (!stored || !s.configured || !is_directory_id(check.uid))
        return refused(model::AccountRefusal::RegistrationRequired);
    auto doc = directory::request_document(s.directory, http::Method::Get, {"users", check.uid, "devices", id},
                                           std::nullopt, nullptr, true);
    if (!doc) return refused(model::AccountRefusal::Refused);
    std::optional<host_access::DeviceEntry> entry;
    if (doc.value()) {
        const auto key_text = directory::map_get(doc.value()->fields, "key");
        const auto key = key_text ? wire::base64::decode(*key_text) : std::nullopt;
        if (key) entry = host_access::DeviceEntry{*key, std::nullopt, directory::map_get(doc.value()->fields, "email")};
    }
    host_access::Admission admitted;
    {
        std::lock_guard lock(s.access.mutex);
        admitted = host_access::verdict_by_device_entry(s.access.lists, check.uid, check.public_key, entry);
    }
    if (auto no = refusal_of(admitted)) return *no;
    return verdict(s, *admitted.device, false, owner);
}

}  // namespace orbenvaile::client::engine::account
