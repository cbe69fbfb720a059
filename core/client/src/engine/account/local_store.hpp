// This Mac's own memory in one SQLite file, "orbenvaile.sqlite3" in the store folder: the allowed
// clients, the call history (the newest 500 of each direction) and the account-access lists. One
// connection behind the store mutex; every failure is SQLite's text or one of the opening texts.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/account/sqlite.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine::account {

inline constexpr const char* kStoreFileName = "orbenvaile.sqlite3";
inline constexpr std::int64_t kStoreVersion = 1;
inline constexpr std::int64_t kCallsKeptPerDirection = 500;

class LocalStore {
public:
    // Makes the folder (0700, with its parents) and the file (0600) when missing, opens the
    // connection, checks the version and lays out the schema.
    static Result<std::shared_ptr<LocalStore>, std::string> open(const std::filesystem::path& folder);

    Status<std::string> add_allowed_client(const model::AllowedClientRecord& client);
    Status<std::string> allowed_client_used(std::string_view id, std::int64_t at_ms);
    Result<std::vector<model::AllowedClientRecord>, std::string> allowed_clients();
    Result<bool, std::string> is_allowed_client(std::string_view id);
    Status<std::string> remove_allowed_client(std::string_view id);
    Status<std::string> add_call(const model::CallHistoryRecord& record);
    Result<std::vector<model::CallHistoryRecord>, std::string> calls();
    Status<std::string> clear_calls();

    // The store mutex and the connection it guards, for the access lists' own statements.
    std::mutex& mutex() { return mutex_; }
    sqlite::Connection& connection() { return db_; }  // guarded by mutex()

private:
    explicit LocalStore(sqlite::Connection db) : db_(std::move(db)) {}
    std::mutex mutex_;
    sqlite::Connection db_;
};

}  // namespace orbenvaile::client::engine::account
