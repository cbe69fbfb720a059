#include "orbenvaile/client/boundary/account_object.hpp"

#include <utility>

#include "orbenvaile/client/deletion/deletion.hpp"
#include "orbenvaile/client/engine/account/directory_tasks.hpp"
#include "orbenvaile/client/push/push.hpp"

namespace orbenvaile::client::boundary {

namespace account = engine::account;

namespace {

// Starts `body` with its own reference to the engine's state; the arguments are moved into it.
template <class T, class Body>
AccountEngineObject::Task<T> start(const char* name, Body body) {
    return account::start_task<account::Outcome<T>>(name, std::move(body));
}

}  // namespace

Result<std::shared_ptr<AccountEngineObject>, model::AccountError> AccountEngineObject::create(
    model::BackendSettings settings, std::shared_ptr<engine::SecretStore> secrets, std::string store_dir) {
    auto made = account::AccountEngine::create(settings, std::move(secrets), store_dir);
    if (!made) return Err(std::move(made).error());
    return std::make_shared<AccountEngineObject>(std::move(made).value());
}

Status<model::AccountError> AccountEngineObject::add_allowed_client(model::AllowedClientRecord client) {
    return engine_.add_allowed_client(client);
}
Status<model::AccountError> AccountEngineObject::add_call(model::CallHistoryRecord record) { return engine_.add_call(record); }
Status<model::AccountError> AccountEngineObject::allowed_client_used(std::string id, std::int64_t at_ms) {
    return engine_.allowed_client_used(id, at_ms);
}
Result<std::vector<model::AllowedClientRecord>, model::AccountError> AccountEngineObject::allowed_clients() {
    return engine_.allowed_clients();
}
Result<std::vector<model::CallHistoryRecord>, model::AccountError> AccountEngineObject::calls() { return engine_.calls(); }
Status<model::AccountError> AccountEngineObject::clear_calls() { return engine_.clear_calls(); }
std::optional<model::AccountInfo> AccountEngineObject::current() { return engine_.current(); }
std::vector<model::DeviceRecord> AccountEngineObject::devices() { return engine_.devices(); }
Result<model::GoogleSignInStart, model::AccountError> AccountEngineObject::google_start() { return engine_.google_start(); }
Result<bool, model::AccountError> AccountEngineObject::is_allowed_client(std::string id) {
    return engine_.is_allowed_client(id);
}
Status<model::AccountError> AccountEngineObject::register_device(model::DeviceRecord device) {
    return engine_.register_device(device);
}
Status<model::AccountError> AccountEngineObject::remove_allowed_client(std::string id) {
    return engine_.remove_allowed_client(id);
}
Status<model::AccountError> AccountEngineObject::revoke_device(std::string device_id) {
    return engine_.revoke_device(device_id);
}
void AccountEngineObject::sign_out() { engine_.sign_out(); }

AccountEngineObject::Task<Ok> AccountEngineObject::accept_invite(std::string group) {
    return start<Ok>("account::accept_invite_task",
                     [s = state(), group = std::move(group)]() mutable { return account::accept_invite_task(s, std::move(group)); });
}
AccountEngineObject::Task<std::string> AccountEngineObject::attest_phone(Bytes key) {
    return start<std::string>("account::attest_phone_task",
                              [s = state(), key = std::move(key)]() mutable { return account::attest_phone_task(s, std::move(key)); });
}
AccountEngineObject::Task<model::TeamRecord> AccountEngineObject::create_team(std::string name) {
    return start<model::TeamRecord>("account::create_team_task", [s = state(), name = std::move(name)]() mutable {
        return account::create_team_task(s, std::move(name));
    });
}
AccountEngineObject::Task<Ok> AccountEngineObject::decline_invite(std::string group) {
    return start<Ok>("account::decline_invite_task",
                     [s = state(), group = std::move(group)]() mutable { return account::decline_invite_task(s, std::move(group)); });
}
AccountEngineObject::Task<Ok> AccountEngineObject::delete_account(bool handing_over) {
    return start<Ok>("account::delete_account_task",
                     [s = state(), handing_over] { return account::delete_account_task(s, handing_over); });
}
AccountEngineObject::Task<model::AccountInfo> AccountEngineObject::google_finish(std::string callback_url) {
    return start<model::AccountInfo>("account::google_finish_task", [s = state(), url = std::move(callback_url)]() mutable {
        return account::google_finish_task(s, std::move(url));
    });
}
AccountEngineObject::Task<std::vector<model::HandoverRecord>> AccountEngineObject::handovers() {
    return start<std::vector<model::HandoverRecord>>("account::handovers_task",
                                                     [s = state()] { return account::handovers_task(s); });
}
AccountEngineObject::Task<std::string> AccountEngineObject::id_token() {
    return start<std::string>("account::id_token_task", [s = state()] { return account::id_token_task(s); });
}
AccountEngineObject::Task<Ok> AccountEngineObject::invite(std::string team_id, std::string email) {
    return start<Ok>("account::invite_task", [s = state(), team_id = std::move(team_id), email = std::move(email)]() mutable {
        return account::invite_task(s, std::move(team_id), std::move(email));
    });
}
AccountEngineObject::Task<Ok> AccountEngineObject::leave_team(std::string team_id) {
    return start<Ok>("account::leave_team_task",
                     [s = state(), team_id = std::move(team_id)]() mutable { return account::leave_team_task(s, std::move(team_id)); });
}
AccountEngineObject::Task<Ok> AccountEngineObject::publish_device(Bytes public_key, std::string name) {
    return start<Ok>("account::publish_device_task",
                     [s = state(), key = std::move(public_key), name = std::move(name)]() mutable {
                         return account::publish_device_task(s, std::move(key), std::move(name));
                     });
}
AccountEngineObject::Task<std::string> AccountEngineObject::publish_mac(model::MacPublication mac) {
    return start<std::string>("account::publish_mac_task",
                              [s = state(), mac = std::move(mac)]() mutable { return account::publish_mac_task(s, std::move(mac)); });
}
AccountEngineObject::Task<std::string> AccountEngineObject::publish_phone(model::PhonePublication phone) {
    return start<std::string>("account::publish_phone_task", [s = state(), phone = std::move(phone)]() mutable {
        return account::publish_phone_task(s, std::move(phone));
    });
}
AccountEngineObject::Task<std::string> AccountEngineObject::register_push(Bytes key, std::string token, std::string environment) {
    return start<std::string>("account::register_push_task",
                              [s = state(), key = std::move(key), token = std::move(token), env = std::move(environment)]() mutable {
                                  return account::register_push_task(s, std::move(key), std::move(token), std::move(env));
                              });
}
AccountEngineObject::Task<Ok> AccountEngineObject::remove_mac(std::string id) {
    return start<Ok>("account::remove_mac_task",
                     [s = state(), id = std::move(id)]() mutable { return account::remove_mac_task(s, std::move(id)); });
}
AccountEngineObject::Task<Ok> AccountEngineObject::remove_member(std::string team_id, std::string uid) {
    return start<Ok>("account::remove_member_task", [s = state(), team_id = std::move(team_id), uid = std::move(uid)]() mutable {
        return account::remove_member_task(s, std::move(team_id), std::move(uid));
    });
}
AccountEngineObject::Task<std::uint32_t> AccountEngineObject::request_ring(std::string push_url, std::vector<std::string> uids,
                                                                         std::string call_id) {
    return start<std::uint32_t>("account::request_ring_task",
                                [s = state(), url = std::move(push_url), uids = std::move(uids), call = std::move(call_id)]() mutable {
                                    return account::request_ring_task(s, std::move(url), std::move(uids), std::move(call));
                                });
}
AccountEngineObject::Task<Ok> AccountEngineObject::set_admin(std::string team_id, std::string uid, bool admin) {
    return start<Ok>("account::set_admin_task", [s = state(), team_id = std::move(team_id), uid = std::move(uid), admin]() mutable {
        return account::set_admin_task(s, std::move(team_id), std::move(uid), admin);
    });
}
AccountEngineObject::Task<model::AccountInfo> AccountEngineObject::sign_in(model::SignInMethod method, std::string id_token,
                                                                          std::optional<std::string> nonce) {
    return start<model::AccountInfo>("account::sign_in_task",
                                     [s = state(), method, token = std::move(id_token), nonce = std::move(nonce)]() mutable {
                                         return account::sign_in_task(s, method, std::move(token), std::move(nonce));
                                     });
}
AccountEngineObject::Task<model::DirectorySnapshot> AccountEngineObject::snapshot(std::optional<std::string> this_mac_id) {
    return start<model::DirectorySnapshot>("account::snapshot_task", [s = state(), id = std::move(this_mac_id)]() mutable {
        return account::snapshot_task(s, std::move(id));
    });
}
AccountEngineObject::Task<Ok> AccountEngineObject::unregister_push(Bytes key) {
    return start<Ok>("account::unregister_push_task",
                     [s = state(), key = std::move(key)]() mutable { return account::unregister_push_task(s, std::move(key)); });
}
rt::JoinHandle<model::AccountDecision> AccountEngineObject::verify_account(model::AccountCheck check,
                                                                          std::optional<std::string> my_uid) {
    return account::start_task<model::AccountDecision>(
        "account::verify_account_task", [s = state(), check = std::move(check), uid = std::move(my_uid)]() mutable {
            return account::verify_account_task(s, std::move(check), std::move(uid));
        });
}

}  // namespace orbenvaile::client::boundary
