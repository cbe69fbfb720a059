// The core's account object: the backend configuration with one HTTP client and the service
// clients on it, the local store with this Mac's access lists, the directory caches and a Google
// sign-in under way, behind one shared state. Synchronous methods work on the caller's thread;
// the asynchronous ones are task bodies (account::*_task) that run through the task frame, each
// with its own reference to the state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orbenvaile/client/directory/directory_client.hpp"
#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/engine/account/backend_config.hpp"
#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"
#include "orbenvaile/client/host_access/host_access.hpp"
#include "orbenvaile/client/http/client.hpp"
#include "orbenvaile/client/identity/identity_client.hpp"
#include "orbenvaile/client/verifier/token_verifier.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine::account {

class LocalStore;

// A Google sign-in under way; never stored.
struct PendingGoogleSignIn {
    std::string client_id;
    std::string verifier;
    std::string state;
    std::string scheme;
    bool operator==(const PendingGoogleSignIn&) const = default;
};

// This Mac's account access: the store handle and, behind the access mutex, the lists.
struct HostAccountAccess {
    std::shared_ptr<LocalStore> store;
    std::mutex mutex;  // taken before the store mutex, never the other way round
    host_access::AccessLists lists;  // guarded by mutex; `team_uids` are the vouched accounts
};

// Fields in the order they are released.
struct AccountEngineState {
    BackendConfig config;
    std::shared_ptr<http::Client> http;
    std::shared_ptr<identity::IdentityClient> identity;
    directory::Client directory;
    directory::Endpoint token_directory;  // requests carry the caller's ID token, never renewed
    std::shared_ptr<LocalStore> store;
    HostAccountAccess access;
    std::unique_ptr<verifier::TokenVerifier> verifier;

    std::mutex pending_google_mutex;
    std::optional<PendingGoogleSignIn> pending_google;  // guarded by pending_google_mutex
    std::mutex teams_mutex;
    std::vector<directory::Team> directory_teams;  // guarded by teams_mutex
    std::mutex phone_owners_mutex;
    std::set<std::string> phone_owners;  // guarded by phone_owners_mutex

    bool configured = false;
    functions::RandomFill random;  // the system's random source unless a test replaces it

    std::int64_t now_ms() const { return identity->now(); }
};

// What a test may replace; the application always uses the defaults.
struct EngineSeams {
    std::function<std::int64_t()> clock;  // wall clock in ms
    functions::RandomFill random;
    // Makes the engine's one HTTP client; `http::Client::create` when empty.
    std::function<Result<std::shared_ptr<http::Client>, http::SetupFailure>()> make_http;
};

class AccountEngine {
public:
    // Reaches no network. Fails with Other: "invalid backend configuration: ...", "TLS setup
    // failed: ...", "HTTP client setup failed: ..." or "local store: ...".
    static Result<AccountEngine, model::AccountError> create(const model::BackendSettings& settings,
                                                             std::shared_ptr<SecretStore> secrets,
                                                             const std::string& store_dir);
    static Result<AccountEngine, model::AccountError> create(const model::BackendSettings& settings,
                                                             std::shared_ptr<SecretStore> secrets,
                                                             const std::string& store_dir, EngineSeams seams);

    const std::shared_ptr<AccountEngineState>& state() const { return state_; }

    // Local store.
    Status<model::AccountError> add_allowed_client(const model::AllowedClientRecord& client);
    Status<model::AccountError> allowed_client_used(std::string_view id, std::int64_t at_ms);
    Result<std::vector<model::AllowedClientRecord>, model::AccountError> allowed_clients();
    Result<bool, model::AccountError> is_allowed_client(std::string_view id);
    Status<model::AccountError> remove_allowed_client(std::string_view id);
    Status<model::AccountError> add_call(const model::CallHistoryRecord& record);
    Result<std::vector<model::CallHistoryRecord>, model::AccountError> calls();
    Status<model::AccountError> clear_calls();

    // Session and sign-in (the asynchronous ones are the task bodies below).
    std::optional<model::AccountInfo> current();
    Result<model::GoogleSignInStart, model::AccountError> google_start();
    void sign_out();

    // This Mac's devices.
    Status<model::AccountError> register_device(const model::DeviceRecord& device);
    Status<model::AccountError> revoke_device(std::string_view device_id);
    std::vector<model::DeviceRecord> devices();

private:
    explicit AccountEngine(std::shared_ptr<AccountEngineState> state) : state_(std::move(state)) {}
    std::shared_ptr<AccountEngineState> state_;
};

// --- Task bodies and steps shared by the network methods ----------------------------------

Result<model::AccountInfo, model::AccountError> sign_in_task(std::shared_ptr<AccountEngineState> state,
                                                             model::SignInMethod method, std::string id_token,
                                                             std::optional<std::string> nonce);
Result<model::AccountInfo, model::AccountError> google_finish_task(std::shared_ptr<AccountEngineState> state,
                                                                   std::string callback_url);
Result<std::string, model::AccountError> id_token_task(std::shared_ptr<AccountEngineState> state);

// The signed-in session, its ID token renewed first when it expires within five minutes.
Result<IdentitySession, model::AccountError> session(AccountEngineState& state);
// Empties the vouched accounts, then my teams, then the phone owners, each under its own lock.
void forget_directory_caches(AccountEngineState& state);

}  // namespace orbenvaile::client::engine::account
