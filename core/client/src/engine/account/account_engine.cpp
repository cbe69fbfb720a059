#include "orbenvaile/client/engine/account/account_engine.hpp"

#include "engine/account/local_store.hpp"
#include "orbenvaile/client/http/client.hpp"

namespace orbenvaile::client::engine::account {

namespace {

model::AccountError other(std::string reason) { return model::AccountError{model::AccountError::Other{std::move(reason)}}; }
model::AccountError store_error(std::string reason) { return other("local store: " + std::move(reason)); }

template <class T>
Result<T, model::AccountError> from_store(Result<T, std::string> r) {
    if (!r) return Err(store_error(std::move(r).error()));
    return std::move(r).value();
}

// Runs a query and hands each row to `read`, which fails the whole read with its text.
template <class F>
Status<std::string> for_each_row(sqlite::Connection& db, const char* sql, F&& read) {
    auto s = sqlite::Statement::prepare(db, sql, 0);
    if (!s) return Err(std::move(s).error());
    for (;;) {
        auto row = s->step();
        if (!row) return Err(std::move(row).error());
        if (!*row) return Ok{};
        if (auto done = read(*s); !done) return done;
    }
}

// The three access-list tables, read once while the engine is made.
Result<host_access::AccessLists, std::string> read_access_lists(LocalStore& store) {
    std::lock_guard lock(store.mutex());
    sqlite::Connection& db = store.connection();
    host_access::AccessLists lists;
    auto accounts = for_each_row(db, "SELECT kind, value FROM access_accounts", [&](const sqlite::Statement& s) {
        if (s.type(0) != SQLITE_TEXT || s.type(1) != SQLITE_TEXT)
            return Status<std::string>(Err(std::string("an access_accounts row does not hold text")));
        (s.text(0) == "uid" ? lists.uids : lists.emails).insert(s.text(1));
        return Status<std::string>(Ok{});
    });
    if (!accounts) return Err(std::move(accounts).error());
    auto devices = for_each_row(
        db, "SELECT id, uid, verified_email, public_key FROM access_devices", [&](const sqlite::Statement& s) {
            if (s.type(0) != SQLITE_TEXT || s.type(1) != SQLITE_TEXT ||
                (s.type(2) != SQLITE_TEXT && s.type(2) != SQLITE_NULL) || s.type(3) != SQLITE_BLOB)
                return Status<std::string>(Err(std::string("an access_devices row does not read")));
            model::DeviceRecord device;
            device.uid = s.text(1);
            if (s.type(2) == SQLITE_TEXT) device.verified_email = s.text(2);
            device.public_key = s.blob(3);
            lists.devices.insert_or_assign(s.text(0), std::move(device));
            return Status<std::string>(Ok{});
        });
    if (!devices) return Err(std::move(devices).error());
    auto revoked = for_each_row(db, "SELECT id FROM access_revoked", [&](const sqlite::Statement& s) {
        if (s.type(0) != SQLITE_TEXT) return Status<std::string>(Err(std::string("an access_revoked row does not hold text")));
        lists.revoked.insert(s.text(0));
        return Status<std::string>(Ok{});
    });
    if (!revoked) return Err(std::move(revoked).error());
    return lists;
}

}  // namespace

Result<AccountEngine, model::AccountError> AccountEngine::create(const model::BackendSettings& settings,
                                                                 std::shared_ptr<SecretStore> secrets,
                                                                 const std::string& store_dir) {
    return create(settings, std::move(secrets), store_dir, EngineSeams{});
}

Result<AccountEngine, model::AccountError> AccountEngine::create(const model::BackendSettings& settings,
                                                                 std::shared_ptr<SecretStore> secrets,
                                                                 const std::string& store_dir, EngineSeams seams) {
    auto state = std::make_shared<AccountEngineState>();
    state->config = resolve_config(settings);
    state->configured = is_configured(state->config);
    if (state->configured) {
        if (auto problem = configuration_problem(state->config))
            return Err(other("invalid backend configuration: " + *problem));
    }

    auto http = seams.make_http ? seams.make_http() : http::Client::create();
    if (!http) return Err(other(http.error().text()));
    state->http = std::move(http).value();

    const BackendConfig& c = state->config;
    identity::Settings identity_settings{c.api_key, c.project_number, c.google_redirect_uri, c.identity_toolkit,
                                         c.secure_token};
    state->identity =
        std::make_shared<identity::IdentityClient>(std::move(identity_settings), state->http, std::move(secrets), seams.clock);
    state->directory = directory::Client{directory::Endpoint{c.firestore, c.project_id, state->http}, state->identity};

    auto store = LocalStore::open(store_dir);
    if (!store) return Err(store_error(std::move(store).error()));
    state->store = std::move(store).value();
    auto lists = read_access_lists(*state->store);
    if (!lists) return Err(store_error(std::move(lists).error()));
    state->access.store = state->store;
    state->access.lists = std::move(lists).value();

    verifier::Settings verifier_settings{c.token_keys, std::string(kTokenIssuer) + "/" + c.project_id, c.project_id};
    state->verifier = std::make_unique<verifier::TokenVerifier>(std::move(verifier_settings), state->http, seams.clock);
    state->token_directory = directory::Endpoint{c.firestore, c.project_id, state->http};
    state->random = seams.random ? std::move(seams.random) : functions::RandomFill(functions::system_random);
    return AccountEngine(std::move(state));
}

Status<model::AccountError> AccountEngine::add_allowed_client(const model::AllowedClientRecord& client) {
    return from_store(state_->store->add_allowed_client(client));
}
Status<model::AccountError> AccountEngine::allowed_client_used(std::string_view id, std::int64_t at_ms) {
    return from_store(state_->store->allowed_client_used(id, at_ms));
}
Result<std::vector<model::AllowedClientRecord>, model::AccountError> AccountEngine::allowed_clients() {
    return from_store(state_->store->allowed_clients());
}
Result<bool, model::AccountError> AccountEngine::is_allowed_client(std::string_view id) {
    return from_store(state_->store->is_allowed_client(id));
}
Status<model::AccountError> AccountEngine::remove_allowed_client(std::string_view id) {
    return from_store(state_->store->remove_allowed_client(id));
}
Status<model::AccountError> AccountEngine::add_call(const model::CallHistoryRecord& record) {
    return from_store(state_->store->add_call(record));
}
Result<std::vector<model::CallHistoryRecord>, model::AccountError> AccountEngine::calls() {
    return from_store(state_->store->calls());
}
Status<model::AccountError> AccountEngine::clear_calls() { return from_store(state_->store->clear_calls()); }

}  // namespace orbenvaile::client::engine::account
