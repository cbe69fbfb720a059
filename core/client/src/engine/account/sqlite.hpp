// A thin layer over the SQLite C library for the local store: one connection, statements
// prepared per use, failures as SQLite's own text, and a transaction guard that never leaves a
// transaction open.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine::account::sqlite {

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            db_ = std::exchange(o.db_, nullptr);
        }
        return *this;
    }
    ~Connection() { close(); }

    // Read and write, created when missing, URI names allowed, no mutex inside the connection
    // (its owner serialises every use), extended result codes.
    static Result<Connection, std::string> open(const std::string& path);

    sqlite3* get() const { return db_; }
    std::string error() const;
    // Runs a script of statements that give no rows.
    Status<std::string> exec(const char* sql);
    // True while a transaction is open.
    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
    void close();

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    // Prepares `sql`, which must expect exactly `parameters` parameters.
    static Result<Statement, std::string> prepare(Connection& db, std::string_view sql, int parameters);

    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    Status<std::string> bind(int index, std::string_view text);
    Status<std::string> bind(int index, std::int64_t value);
    Status<std::string> bind(int index, double value);
    Status<std::string> bind(int index, ByteView blob);
    Status<std::string> bind_null(int index);
    template <class T>
    Status<std::string> bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True for a row, false when done.
    Result<bool, std::string> step();
    // Steps a statement that must give no rows.
    Status<std::string> run();

    int type(int column) const { return sqlite3_column_type(stmt_, column); }
    std::string text(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    Bytes blob(int column) const;

private:
    Statement(Connection& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    Status<std::string> checked(int rc);
    Connection* db_;
    sqlite3_stmt* stmt_;
};

// BEGIN DEFERRED on construction; ROLLBACK on every exit that did not commit. A transaction that
// an earlier, broken operation left open is rolled back before this one begins.
class Transaction {
public:
    explicit Transaction(Connection& db) : db_(db) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    Status<std::string> begin();
    // Fails (and rolls back) also when COMMIT did not end the transaction.
    Status<std::string> commit();
    void rollback();

private:
    Connection& db_;
    bool open_ = false;
};

}  // namespace orbenvaile::client::engine::account::sqlite
