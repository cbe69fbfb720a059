#include "engine/account/sqlite.hpp"

namespace orbenvaile::client::engine::account::sqlite {

Result<Connection, std::string> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection conn(db);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return Err(std::move(why));
    }
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

std::string Connection::error() const { return db_ ? sqlite3_errmsg(db_) : "the store is closed"; }

Status<std::string> Connection::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return Ok{};
    std::string why = message ? message : error();
    sqlite3_free(message);
    return Err(std::move(why));
}

void Connection::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<Statement, std::string> Statement::prepare(Connection& db, std::string_view sql, int parameters) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Err(db.error());
    }
    Statement s(db, stmt);
    if (!stmt) return Err(std::string("an empty statement"));
    if (sqlite3_bind_parameter_count(stmt) != parameters) return Err(std::string("a statement's parameters differ"));
    return s;
}

Status<std::string> Statement::checked(int rc) {
    if (rc == SQLITE_OK) return Ok{};
    return Err(db_->error());
}

Status<std::string> Statement::bind(int index, std::string_view text) {
    return checked(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status<std::string> Statement::bind(int index, std::int64_t value) {
    return checked(sqlite3_bind_int64(stmt_, index, value));
}
Status<std::string> Statement::bind(int index, double value) { return checked(sqlite3_bind_double(stmt_, index, value)); }
Status<std::string> Statement::bind(int index, ByteView blob) {
    return checked(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}
Status<std::string> Statement::bind_null(int index) { return checked(sqlite3_bind_null(stmt_, index)); }

Result<bool, std::string> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Err(db_->error());
}

Status<std::string> Statement::run() {
    auto row = step();
    if (!row) return Err(std::move(row).error());
    if (*row) return Err(std::string("a statement gave rows where none were expected"));
    return Ok{};
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

Bytes Statement::blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? Bytes(p, p + n) : Bytes();
}

Status<std::string> Transaction::begin() {
    if (db_.in_transaction()) (void)db_.exec("ROLLBACK");  // left open by an earlier operation
    auto begun = db_.exec("BEGIN DEFERRED");
    if (!begun) return begun;
    open_ = true;
    return Ok{};
}

Status<std::string> Transaction::commit() {
    auto done = db_.exec("COMMIT");
    if (!done) {
        rollback();
        return done;
    }
    if (db_.in_transaction()) {
        rollback();
        return Err(std::string("the transaction did not end"));
    }
    open_ = false;
    return Ok{};
}

void Transaction::rollback() {
    if (!open_) return;
    open_ = false;
    if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
}

}  // namespace orbenvaile::client::engine::account::sqlite
