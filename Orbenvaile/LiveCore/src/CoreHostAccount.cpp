#include "Orbenvaile/LiveCore/CoreHostAccount.hpp"

#include <stdexcept>

#include "Orbenvaile/LiveCore/CoreAccountService.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/engine/account/task.hpp"

namespace Orbenvaile::live {

namespace model = orbenvaile::model;
namespace account = orbenvaile::client::engine::account;

namespace {

template <class T>
T take(orbenvaile::Result<T, model::AccountError> outcome) {
    if (!outcome.ok()) throw std::runtime_error(accountFailure(outcome.error()).reason());
    return std::move(outcome).value();
}

}  // namespace

AccountDecision CoreHostAccount::decision(const model::AccountDecision& d) {
    if (const auto* v = std::get_if<model::AccountDecision::Verified>(&d.value)) {
        const auto& r = v->verdict;
        return {AccountDecision::verified{AccountVerdict{
            DeviceRecord{r.device.uid, r.device.verified_email, r.device.public_key}, r.known, r.is_owner, r.group}}};
    }
    const auto& f = std::get<model::AccountDecision::Refused>(d.value);
    return {AccountDecision::refused{f.refusal == model::AccountRefusal::RegistrationRequired
                                         ? AccountRefusal::registrationRequired
                                         : AccountRefusal::refused}};
}

void CoreHostAccount::verifyAccount(const AccountCheck& check, std::optional<std::string> myUid,
                                    std::function<void(AccountDecision)> done) {
    model::AccountCheck c;
    c.conn = check.conn;
    c.uid = check.uid;
    c.public_key = check.publicKey;
    c.signature = check.signature;
    c.message = check.message;
    c.id_token = check.idToken;
    c.remote_address = check.remoteAddress;
    auto alive = owner_.ref();
    worker_.post([main = &main_, alive, state = engine_.state(), c = std::move(c), myUid = std::move(myUid),
                  done = std::move(done)]() mutable {
        model::AccountDecision d{model::AccountDecision::Refused{model::AccountRefusal::Refused}};
        try {
            auto handle = account::start_task<model::AccountDecision>(
                "account::verify_account_task",
                [state, c, myUid] { return account::verify_account_task(state, c, myUid); });
            d = account::decision_outcome(handle.join_blocking());
        } catch (...) {
            // No runtime: refused, as above.
        }
        main->post([alive, d = std::move(d), done = std::move(done)] {
            if (alive) done(decision(d));
        });
    });
}

void CoreHostAccount::registerDevice(const DeviceRecord& device) {
    (void)take(engine_.register_device(model::DeviceRecord{device.uid, device.verifiedEmail, device.publicKey}));
}

bool CoreHostAccount::isAllowedClient(const std::string& deviceId) {
    return take(engine_.is_allowed_client(deviceId));
}

void CoreHostAccount::addAllowedClient(const AllowedClientRecord& r) {
    (void)take(engine_.add_allowed_client(model::AllowedClientRecord{r.id, r.uid, r.email, r.addedAtMs, r.lastUsedAtMs}));
}

void CoreHostAccount::removeAllowedClient(const std::string& deviceId) {
    (void)take(engine_.remove_allowed_client(deviceId));
}

std::vector<AllowedClientRecord> CoreHostAccount::allowedClients() {
    std::vector<AllowedClientRecord> out;
    for (const auto& r : take(engine_.allowed_clients()))
        out.push_back({r.id, r.uid, r.email, r.added_at_ms, r.last_used_at_ms});
    return out;
}

void CoreHostAccount::allowedClientUsed(const std::string& deviceId, std::int64_t atMs) {
    (void)take(engine_.allowed_client_used(deviceId, atMs));
}

void CoreHostAccount::idToken(std::function<void(std::optional<std::string>)> done) {
    auto alive = owner_.ref();
    worker_.post([main = &main_, alive, state = engine_.state(), done = std::move(done)]() mutable {
        std::optional<std::string> token;
        try {
            auto outcome = account::run_task<std::string>(
                "account::id_token_task",
                std::function<account::Outcome<std::string>()>([state] { return account::id_token_task(state); }));
            if (outcome.ok()) token = std::move(outcome).value();
        } catch (...) {
        }
        main->post([alive, token = std::move(token), done = std::move(done)] {
            if (alive) done(token);
        });
    });
}

}  // namespace Orbenvaile::live
