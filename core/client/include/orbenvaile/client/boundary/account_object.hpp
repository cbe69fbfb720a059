// The account engine as the boundary holds it: the synchronous methods answer on the caller's
// thread; each awaited one starts its task body on the shared runtime and gives back the task's
// handle, which the entry's future waits on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orbenvaile/client/engine/account/account_engine.hpp"
#include "orbenvaile/client/engine/account/task.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"

namespace orbenvaile::client::boundary {

class AccountEngineObject {
public:
    template <class T>
    using Task = rt::JoinHandle<engine::account::Outcome<T>>;
    using Error = model::AccountError;

    static Result<std::shared_ptr<AccountEngineObject>, Error> create(model::BackendSettings settings,
                                                                      std::shared_ptr<engine::SecretStore> secrets,
                                                                      std::string store_dir);
    explicit AccountEngineObject(engine::account::AccountEngine engine) : engine_(std::move(engine)) {}

    // Synchronous.
    Status<Error> add_allowed_client(model::AllowedClientRecord client);
    Status<Error> add_call(model::CallHistoryRecord record);
    Status<Error> allowed_client_used(std::string id, std::int64_t at_ms);
    Result<std::vector<model::AllowedClientRecord>, Error> allowed_clients();
    Result<std::vector<model::CallHistoryRecord>, Error> calls();
    Status<Error> clear_calls();
    std::optional<model::AccountInfo> current();
    std::vector<model::DeviceRecord> devices();
    Result<model::GoogleSignInStart, Error> google_start();
    Result<bool, Error> is_allowed_client(std::string id);
    Status<Error> register_device(model::DeviceRecord device);
    Status<Error> remove_allowed_client(std::string id);
    Status<Error> revoke_device(std::string device_id);
    void sign_out();

    // Awaited: each starts its task at once (the entry calls it at the future's first poll).
    Task<Ok> accept_invite(std::string group);
    Task<std::string> attest_phone(Bytes key);
    Task<model::TeamRecord> create_team(std::string name);
    Task<Ok> decline_invite(std::string group);
    Task<Ok> delete_account(bool handing_over);
    Task<model::AccountInfo> google_finish(std::string callback_url);
    Task<std::vector<model::HandoverRecord>> handovers();
    Task<std::string> id_token();
    Task<Ok> invite(std::string team_id, std::string email);
    Task<Ok> leave_team(std::string team_id);
    Task<Ok> publish_device(Bytes public_key, std::string name);
    Task<std::string> publish_mac(model::MacPublication mac);
    Task<std::string> publish_phone(model::PhonePublication phone);
    Task<std::string> register_push(Bytes key, std::string token, std::string environment);
    Task<Ok> remove_mac(std::string id);
    Task<Ok> remove_member(std::string team_id, std::string uid);
    Task<std::uint32_t> request_ring(std::string push_url, std::vector<std::string> uids, std::string call_id);
    Task<Ok> set_admin(std::string team_id, std::string uid, bool admin);
    Task<model::AccountInfo> sign_in(model::SignInMethod method, std::string id_token, std::optional<std::string> nonce);
    Task<model::DirectorySnapshot> snapshot(std::optional<std::string> this_mac_id);
    Task<Ok> unregister_push(Bytes key);
    rt::JoinHandle<model::AccountDecision> verify_account(model::AccountCheck check, std::optional<std::string> my_uid);

    const std::shared_ptr<engine::account::AccountEngineState>& state() const { return engine_.state(); }

private:
    engine::account::AccountEngine engine_;
};

}  // namespace orbenvaile::client::boundary
