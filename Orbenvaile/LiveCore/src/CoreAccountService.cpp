#include "Orbenvaile/LiveCore/CoreAccountService.hpp"

#include "orbenvaile/client/deletion/deletion.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/engine/account/task.hpp"

namespace Orbenvaile::live {

namespace model = orbenvaile::model;
namespace account = orbenvaile::client::engine::account;
using dispatch::Async;

std::string googleCallbackScheme(const std::string& clientID) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = clientID.find('.', start);
        labels.push_back(clientID.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string scheme;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) scheme += (scheme.empty() ? "" : ".") + *it;
    return scheme;
}

model::BackendSettings backendSettings(const LiveConfig& config) {
    model::BackendSettings s;
    s.project_id = config.projectID;
    s.project_number = config.projectNumber;
    s.api_key = config.apiKey;
    s.google_client_id = config.googleClientID;
    if (!config.googleClientID.empty())
        s.google_redirect_uri = googleCallbackScheme(config.googleClientID) + ":/oauthredirect";
    if (config.endpoints) {
        const EndpointOverrides& e = *config.endpoints;
        s.endpoints = model::EndpointOverrides{e.identityToolkit, e.secureToken, e.firestore,
                                               e.googleAuthorization, e.googleToken, e.tokenKeys};
    }
    return s;
}

AccountFailure accountFailure(const model::AccountError& error) {
    using E = model::AccountError;
    if (const auto* s = std::get_if<E::SoleAdmin>(&error.value)) return AccountFailure::soleAdmin(s->teams);
    if (const auto* n = std::get_if<E::Network>(&error.value)) return AccountFailure::network(n->reason);
    if (const auto* r = std::get_if<E::Refused>(&error.value)) return AccountFailure::refused(r->reason);
    if (const auto* o = std::get_if<E::Other>(&error.value)) return AccountFailure::other(o->reason);
    if (std::holds_alternative<E::NotSignedIn>(error.value)) return AccountFailure::notSignedIn();
    return AccountFailure::recentSignInRequired();
}

namespace {

AccountInfo info(const model::AccountInfo& a) { return {a.uid, a.email, a.display_name, a.signed_in_at_ms}; }

MacRecord mac(const model::MacRecord& m) {
    return {m.id, m.owner, m.name, m.address, m.port, m.key, m.online, m.usable};
}

DirectorySnapshot directory(const model::DirectorySnapshot& d) {
    DirectorySnapshot out;
    for (const auto& m : d.my_macs) out.myMacs.push_back(mac(m));
    for (const auto& m : d.team_macs) out.teamMacs.push_back(mac(m));
    for (const auto& t : d.teams) {
        TeamRecord team{t.id, t.name, {}, t.mac_ids};
        for (const auto& p : t.people) team.people.push_back({p.uid, p.email, p.name, p.label, p.admin});
        out.teams.push_back(std::move(team));
    }
    for (const auto& i : d.invites) out.invites.push_back({i.group, i.group_name, i.invited_by_email});
    for (const auto& p : d.people) {
        PersonRecord r;
        r.id = p.id;
        r.ownMac = p.own_mac;
        r.uid = p.uid;
        r.name = p.name;
        r.email = p.email;
        r.deviceName = p.device_name;
        r.build = p.build;
        r.online = p.online;
        r.away = p.away;
        r.inCall = p.in_call;
        if (p.mac) r.mac = mac(*p.mac);
        out.people.push_back(std::move(r));
    }
    for (const auto& p : d.phones) out.phones.push_back({p.id, p.owner, p.name, p.port, p.key, p.build});
    return out;
}

// A value from an outcome, or the engine's error thrown as the account side's.
template <class T>
T take(orbenvaile::Result<T, model::AccountError> outcome) {
    if (!outcome.ok()) throw accountFailure(outcome.error());
    return std::move(outcome).value();
}

}  // namespace

CoreAccountService::CoreAccountService(Engine engine, dispatch::Executor& main, dispatch::Executor& worker)
    : engine_(std::move(engine)), main_(main), worker_(worker) {}

namespace {
template <class T>
Async<T> awaitAnswer(typename dispatch::Deferred<T>::Waiting waiting) {
    co_return co_await waiting;
}
}  // namespace

// Not a coroutine itself: the body is moved straight into the worker's task, never through a
// coroutine frame.
template <class T, class Body>
Async<T> CoreAccountService::run(const char* name, Body body) {
    dispatch::Deferred<T> answer;
    auto waiting = answer.wait();
    worker_.post([this, name = std::string(name), answer = std::move(answer),
                  task = std::function<account::Outcome<T>()>(std::move(body))]() mutable {
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value = take(account::run_task<T>(name, task));
        } catch (...) {
            failure = std::current_exception();
        }
        main_.post([answer = std::move(answer), value = std::move(value), failure]() mutable {
            if (failure)
                answer.fail(failure);
            else
                answer.resolve(std::move(*value));
        });
    });
    return awaitAnswer<T>(std::move(waiting));
}

std::optional<AccountInfo> CoreAccountService::current() {
    const auto a = engine_.current();
    if (!a) return std::nullopt;
    return info(*a);
}

Async<AccountInfo> CoreAccountService::signIn(SignInProvider method, std::string idToken,
                                              std::optional<std::string> nonce) {
    auto state = engine_.state();
    const auto m = method == SignInProvider::apple ? model::SignInMethod::Apple : model::SignInMethod::Google;
    auto task = run<model::AccountInfo>("account::sign_in_task", [state, m, idToken, nonce] {
        return account::sign_in_task(state, m, idToken, nonce);
    });
    const auto a = co_await std::move(task);
    co_return info(a);
}

Async<AccountInfo> CoreAccountService::googleFinish(std::string callbackUrl) {
    auto state = engine_.state();
    auto task = run<model::AccountInfo>(
        "account::google_finish_task", [state, callbackUrl] { return account::google_finish_task(state, callbackUrl); });
    const auto a = co_await std::move(task);
    co_return info(a);
}

GoogleSignInStart CoreAccountService::googleStart() {
    auto start = take(engine_.google_start());
    return {start.url, start.callback_scheme};
}

Async<> CoreAccountService::publishDevice(std::vector<std::uint8_t> publicKey, std::string name) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::publish_device_task", [state, publicKey, name] {
        return account::publish_device_task(state, publicKey, name);
    });
    (void)co_await std::move(task);
}

Async<> CoreAccountService::removeMac(std::string id) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::remove_mac_task",
                                       [state, id] { return account::remove_mac_task(state, id); });
    (void)co_await std::move(task);
}

void CoreAccountService::signOut() { engine_.sign_out(); }

Async<> CoreAccountService::publishMac(MacPublication m) {
    auto state = engine_.state();
    model::MacPublication p;
    p.name = m.name;
    p.address = m.address;
    p.port = m.port;
    p.key = m.key;
    p.build = m.build;
    p.ask = m.ask;
    p.status = m.status;
    p.away = m.away;
    p.hidden = m.hidden;
    p.allows_browsers = m.allowsBrowsers;
    auto task = run<std::string>("account::publish_mac_task",
                                    [state, p] { return account::publish_mac_task(state, p); });
    (void)co_await std::move(task);
}

Async<DirectorySnapshot> CoreAccountService::snapshot(std::optional<std::string> thisMacId) {
    auto state = engine_.state();
    auto task = run<model::DirectorySnapshot>(
        "account::snapshot_task", [state, thisMacId] { return account::snapshot_task(state, thisMacId); });
    const auto d = co_await std::move(task);
    co_return directory(d);
}

Async<> CoreAccountService::createTeam(std::string name) {
    auto state = engine_.state();
    auto task = run<model::TeamRecord>("account::create_team_task",
                                          [state, name] { return account::create_team_task(state, name); });
    (void)co_await std::move(task);
}

Async<> CoreAccountService::invite(std::string teamId, std::string email) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::invite_task",
                                       [state, teamId, email] { return account::invite_task(state, teamId, email); });
    (void)co_await std::move(task);
}

Async<> CoreAccountService::setAdmin(std::string teamId, std::string uid, bool admin) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::set_admin_task", [state, teamId, uid, admin] {
        return account::set_admin_task(state, teamId, uid, admin);
    });
    (void)co_await std::move(task);
}

Async<> CoreAccountService::acceptInvite(std::string group) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::accept_invite_task",
                                       [state, group] { return account::accept_invite_task(state, group); });
    (void)co_await std::move(task);
}

Async<> CoreAccountService::declineInvite(std::string group) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("account::decline_invite_task",
                                       [state, group] { return account::decline_invite_task(state, group); });
    (void)co_await std::move(task);
}

Async<std::vector<HandoverRecord>> CoreAccountService::handovers() {
    auto state = engine_.state();
    auto task = run<std::vector<model::HandoverRecord>>(
        "deletion::handovers_task", [state] { return account::handovers_task(state); });
    const auto list = co_await std::move(task);
    std::vector<HandoverRecord> out;
    for (const auto& h : list) out.push_back({h.group, h.group_name, h.successor, h.successor_label});
    co_return out;
}

Async<std::string> CoreAccountService::idToken() {
    auto state = engine_.state();
    auto task = run<std::string>("account::id_token_task", [state] { return account::id_token_task(state); });
    co_return co_await std::move(task);
}

Async<> CoreAccountService::deleteAccount(bool handingOver) {
    auto state = engine_.state();
    auto task = run<orbenvaile::Ok>("deletion::delete_account_task", [state, handingOver] {
        return account::delete_account_task(state, handingOver);
    });
    (void)co_await std::move(task);
}

}  // namespace Orbenvaile::live
