#include "engine/account/local_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace orbenvaile::client::engine::account {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS trusted_hosts (
    address TEXT PRIMARY KEY,
    key BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS enrollments (
    address TEXT NOT NULL REFERENCES trusted_hosts (address) ON DELETE CASCADE,
    uid TEXT NOT NULL,
    device_key BLOB NOT NULL,
    PRIMARY KEY (address, uid)
);
CREATE TABLE IF NOT EXISTS access_accounts (
    kind TEXT NOT NULL CHECK (kind IN ('uid', 'email')),
    value TEXT NOT NULL,
    PRIMARY KEY (kind, value)
);
CREATE TABLE IF NOT EXISTS access_devices (
    id TEXT PRIMARY KEY,
    uid TEXT NOT NULL,
    verified_email TEXT,
    public_key BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS access_revoked (
    id TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS allowed_clients (
    id TEXT PRIMARY KEY,
    uid TEXT NOT NULL,
    email TEXT,
    added_at INTEGER NOT NULL,
    last_used_at INTEGER
);
CREATE TABLE IF NOT EXISTS calls (
    id TEXT PRIMARY KEY,
    direction TEXT NOT NULL CHECK (direction IN ('incoming', 'outgoing')),
    peer TEXT NOT NULL,
    access TEXT NOT NULL,
    address TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER NOT NULL,
    path TEXT,
    width INTEGER,
    height INTEGER,
    frame_rate TEXT,
    audio INTEGER,
    microphone INTEGER,
    control INTEGER,
    megabytes REAL,
    end_reason TEXT
);
CREATE INDEX IF NOT EXISTS calls_by_start ON calls (direction, started_at);
)sql";

constexpr const char* kCallColumns =
    "id, direction, peer, access, address, started_at, ended_at, path, width, height, frame_rate, audio, "
    "microphone, control, megabytes, end_reason";

// A store failure inside one operation; caught where the operation returns.
struct Failure {
    std::string text;
};

void must(Status<std::string> status) {
    if (!status) throw Failure{std::move(status).error()};
}
template <class T>
T must(Result<T, std::string> result) {
    if (!result) throw Failure{std::move(result).error()};
    return std::move(result).value();
}

// Runs one operation, turning its Failure into the error.
template <class F>
auto guarded(F&& operation) -> Result<decltype(operation()), std::string> {
    try {
        return operation();
    } catch (Failure& f) {
        return Err(std::move(f.text));
    }
}
template <class F>
Status<std::string> guarded_status(F&& operation) {
    try {
        operation();
        return Ok{};
    } catch (Failure& f) {
        return Err(std::move(f.text));
    }
}

std::string cannot_create(const std::filesystem::path& path, int error) {
    return "cannot create " + path.string() + ": " + std::strerror(error);
}

// Each missing folder of `folder` is made with mode 0700; existing ones are taken as they are.
Status<std::string> make_folders(const std::filesystem::path& folder) {
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return Err(cannot_create(folder, errno));
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return Err(cannot_create(folder, errno));
    if (!S_ISDIR(st.st_mode)) return Err(cannot_create(folder, ENOTDIR));
    return Ok{};
}

const char* direction_text(model::CallDirection d) {
    return d == model::CallDirection::Incoming ? "incoming" : "outgoing";
}

// --- Row reading: columns by position, each rule a failure of the whole read ---

std::string text_column(const sqlite::Statement& s, int column, const char* name) {
    if (s.type(column) != SQLITE_TEXT) throw Failure{std::string("column ") + name + " does not hold text"};
    return s.text(column);
}
std::optional<std::string> optional_text(const sqlite::Statement& s, int column, const char* name) {
    if (s.type(column) == SQLITE_NULL) return std::nullopt;
    return text_column(s, column, name);
}
std::int64_t integer_column(const sqlite::Statement& s, int column, const char* name) {
    if (s.type(column) != SQLITE_INTEGER) throw Failure{std::string("column ") + name + " does not hold an integer"};
    return s.integer(column);
}
std::optional<std::int64_t> optional_integer(const sqlite::Statement& s, int column, const char* name) {
    if (s.type(column) == SQLITE_NULL) return std::nullopt;
    return integer_column(s, column, name);
}
std::optional<std::uint32_t> optional_u32(const sqlite::Statement& s, int column, const char* name) {
    const auto v = optional_integer(s, column, name);
    if (!v) return std::nullopt;
    if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
        throw Failure{std::string("column ") + name + " holds " + std::to_string(*v) + ", out of range"};
    return static_cast<std::uint32_t>(*v);
}
std::optional<bool> optional_flag(const sqlite::Statement& s, int column, const char* name) {
    const auto v = optional_integer(s, column, name);
    if (!v) return std::nullopt;
    return *v != 0;
}
std::optional<double> optional_real(const sqlite::Statement& s, int column, const char* name) {
    switch (s.type(column)) {
        case SQLITE_NULL: return std::nullopt;
        case SQLITE_FLOAT: return s.real(column);
        case SQLITE_INTEGER: return static_cast<double>(s.integer(column));
        default: throw Failure{std::string("column ") + name + " does not hold a number"};
    }
}

model::CallHistoryRecord read_call(const sqlite::Statement& s) {
    model::CallHistoryRecord r;
    if (s.type(1) != SQLITE_TEXT) throw Failure{"direction does not hold text"};
    const std::string direction = s.text(1);
    if (direction == "incoming") {
        r.direction = model::CallDirection::Incoming;
    } else if (direction == "outgoing") {
        r.direction = model::CallDirection::Outgoing;
    } else {
        throw Failure{"direction " + direction};
    }
    r.id = text_column(s, 0, "id");
    r.peer = text_column(s, 2, "peer");
    r.access = text_column(s, 3, "access");
    r.address = text_column(s, 4, "address");
    r.started_at_ms = integer_column(s, 5, "started_at");
    r.ended_at_ms = integer_column(s, 6, "ended_at");
    r.path = optional_text(s, 7, "path");
    r.width = optional_u32(s, 8, "width");
    r.height = optional_u32(s, 9, "height");
    r.frame_rate = optional_text(s, 10, "frame_rate");
    r.audio = optional_flag(s, 11, "audio");
    r.microphone = optional_flag(s, 12, "microphone");
    r.control = optional_flag(s, 13, "control");
    r.megabytes = optional_real(s, 14, "megabytes");
    r.end_reason = optional_text(s, 15, "end_reason");
    return r;
}

}  // namespace

Result<std::shared_ptr<LocalStore>, std::string> LocalStore::open(const std::filesystem::path& folder) {
    if (auto made = make_folders(folder); !made) return Err(std::move(made).error());
    std::filesystem::path file = folder / kStoreFileName;
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Err(cannot_create(file, errno));
    ::close(fd);

    // A relative name beginning "file:" would read as a URI and open another file than the one made.
    std::string name = file.string();
    if (file.is_relative() && name.starts_with("file:")) name = "./" + name;
    return guarded([&]() -> std::shared_ptr<LocalStore> {
        sqlite::Connection db = must(sqlite::Connection::open(name));
        if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) throw Failure{db.error()};
        must(db.exec("PRAGMA foreign_keys = 1"));
        sqlite::Transaction tx(db);
        must(tx.begin());
        auto version_query = must(sqlite::Statement::prepare(db, "PRAGMA user_version", 0));
        if (!must(version_query.step())) throw Failure{"the store has no version"};
        const std::int64_t version = version_query.integer(0);
        if (version > kStoreVersion)
            throw Failure{"the store is from a newer Orbenvaile (version " + std::to_string(version) + ")"};
        must(db.exec(kSchema));
        must(db.exec("PRAGMA user_version = 1"));
        must(tx.commit());
        return std::shared_ptr<LocalStore>(new LocalStore(std::move(db)));
    });
}

Status<std::string> LocalStore::add_allowed_client(const model::AllowedClientRecord& c) {
    std::lock_guard lock(mutex_);
    return guarded_status([&] {
        auto s = must(sqlite::Statement::prepare(db_,
                                                 "INSERT OR REPLACE INTO allowed_clients (id, uid, email, added_at, "
                                                 "last_used_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                                 5));
        must(s.bind(1, c.id));
        must(s.bind(2, c.uid));
        must(s.bind(3, c.email));
        must(s.bind(4, c.added_at_ms));
        must(s.bind(5, c.last_used_at_ms));
        must(s.run());
    });
}

Status<std::string> LocalStore::allowed_client_used(std::string_view id, std::int64_t at_ms) {
    std::lock_guard lock(mutex_);
    return guarded_status([&] {
        auto s = must(sqlite::Statement::prepare(db_, "UPDATE allowed_clients SET last_used_at = ?2 WHERE id = ?1", 2));
        must(s.bind(1, id));
        must(s.bind(2, at_ms));
        must(s.run());
    });
}

Result<std::vector<model::AllowedClientRecord>, std::string> LocalStore::allowed_clients() {
    std::lock_guard lock(mutex_);
    return guarded([&] {
        auto s = must(sqlite::Statement::prepare(
            db_, "SELECT id, uid, email, added_at, last_used_at FROM allowed_clients ORDER BY added_at DESC, id", 0));
        std::vector<model::AllowedClientRecord> out;
        while (must(s.step())) {
            model::AllowedClientRecord c;
            c.id = text_column(s, 0, "id");
            c.uid = text_column(s, 1, "uid");
            c.email = optional_text(s, 2, "email");
            c.added_at_ms = integer_column(s, 3, "added_at");
            c.last_used_at_ms = optional_integer(s, 4, "last_used_at");
            out.push_back(std::move(c));
        }
        return out;
    });
}

Result<bool, std::string> LocalStore::is_allowed_client(std::string_view id) {
    std::lock_guard lock(mutex_);
    return guarded([&] {
        auto s = must(sqlite::Statement::prepare(db_, "SELECT 1 FROM allowed_clients WHERE id = ?1", 1));
        must(s.bind(1, id));
        return must(s.step());
    });
}

Status<std::string> LocalStore::remove_allowed_client(std::string_view id) {
    std::lock_guard lock(mutex_);
    return guarded_status([&] {
        auto s = must(sqlite::Statement::prepare(db_, "DELETE FROM allowed_clients WHERE id = ?1", 1));
        must(s.bind(1, id));
        must(s.run());
    });
}

Status<std::string> LocalStore::add_call(const model::CallHistoryRecord& r) {
    std::lock_guard lock(mutex_);
    return guarded_status([&] {
        sqlite::Transaction tx(db_);
        must(tx.begin());
        {
            auto s = must(sqlite::Statement::prepare(
                db_,
                std::string("INSERT OR REPLACE INTO calls (") + kCallColumns +
                    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                16));
            const auto flag = [](std::optional<bool> b) -> std::optional<std::int64_t> {
                if (!b) return std::nullopt;
                return *b ? 1 : 0;
            };
            const auto wide = [](std::optional<std::uint32_t> v) -> std::optional<std::int64_t> {
                if (!v) return std::nullopt;
                return static_cast<std::int64_t>(*v);
            };
            must(s.bind(1, r.id));
            must(s.bind(2, std::string_view(direction_text(r.direction))));
            must(s.bind(3, r.peer));
            must(s.bind(4, r.access));
            must(s.bind(5, r.address));
            must(s.bind(6, r.started_at_ms));
            must(s.bind(7, r.ended_at_ms));
            must(s.bind(8, r.path));
            must(s.bind(9, wide(r.width)));
            must(s.bind(10, wide(r.height)));
            must(s.bind(11, r.frame_rate));
            must(s.bind(12, flag(r.audio)));
            must(s.bind(13, flag(r.microphone)));
            must(s.bind(14, flag(r.control)));
            must(s.bind(15, r.megabytes));
            must(s.bind(16, r.end_reason));
            must(s.run());
        }
        {
            auto prune = must(sqlite::Statement::prepare(
                db_,
                "DELETE FROM calls WHERE direction = ?1 AND id NOT IN ("
                "SELECT id FROM calls WHERE direction = ?1 "
                "ORDER BY started_at DESC, rowid DESC LIMIT ?2)",
                2));
            must(prune.bind(1, std::string_view(direction_text(r.direction))));
            must(prune.bind(2, kCallsKeptPerDirection));
            must(prune.run());
        }
        must(tx.commit());
    });
}

Result<std::vector<model::CallHistoryRecord>, std::string> LocalStore::calls() {
    std::lock_guard lock(mutex_);
    return guarded([&] {
        auto s = must(sqlite::Statement::prepare(
            db_, std::string("SELECT ") + kCallColumns + " FROM calls ORDER BY started_at DESC, rowid DESC", 0));
        std::vector<model::CallHistoryRecord> out;
        while (must(s.step())) out.push_back(read_call(s));
        return out;
    });
}

Status<std::string> LocalStore::clear_calls() {
    std::lock_guard lock(mutex_);
    return guarded_status([&] {
        auto s = must(sqlite::Statement::prepare(db_, "DELETE FROM calls", 0));
        must(s.run());
    });
}

}  // namespace orbenvaile::client::engine::account
