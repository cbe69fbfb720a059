// Making an account engine: which backend settings it takes, and its local store on disk.
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "account_fixture.hpp"

namespace orbenvaile::client::engine::account::testing {
namespace {

// A statement on the store file through a connection of the test's own.
void sql(const std::filesystem::path& file, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::int64_t query_int(const std::filesystem::path& file, const std::string& statement) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &s, nullptr), SQLITE_OK);
    std::int64_t v = -1;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
}

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

model::BackendSettings configured(model::EndpointOverrides overrides = {}) {
    model::BackendSettings s;
    s.project_id = "p1";
    s.api_key = "key";
    s.google_client_id = "1-a.apps.googleusercontent.com";
    s.endpoints = std::move(overrides);
    return s;
}

class ConstructionTest : public TempStoreTest {};

TEST_F(ConstructionTest, BackendSettingsTable) {
    using O = model::EndpointOverrides;
    struct Case {
        const char* name;
        model::BackendSettings settings;
        const char* error;  // nullptr: the engine opens
    };
    model::BackendSettings unconfigured = configured(O{"not an address", "", "ftp://x", {}, {}, {}});
    unconfigured.api_key.clear();
    model::BackendSettings no_project = configured(O{"not an address", {}, {}, {}, {}, {}});
    no_project.project_id.clear();
    model::BackendSettings space = configured();
    space.project_id = "p 1";
    model::BackendSettings slash = configured();
    slash.project_id = "projects/p1";
    const Case cases[] = {
        {"no API key", unconfigured, nullptr},
        {"no project id", no_project, nullptr},
        {"defaults", configured(), nullptr},
        {"project id with a space", space, "invalid backend configuration: project_id"},
        {"project id with a slash", slash, "invalid backend configuration: project_id"},
        {"any 127 address and [::1], with and without ports",
         configured(O{"http://127.5.6.7", "http://127.0.0.1:9099/", "http://[::1]:8080", "http://[::1]", {}, {}}),
         nullptr},
        {"localhost", configured(O{{}, {}, "http://localhost:8080", {}, {}, {}}),
         "invalid backend configuration: endpoint http://localhost:8080"},
        {"a private address", configured(O{{}, {}, {}, {}, "http://192.168.1.2/token", {}}),
         "invalid backend configuration: endpoint http://192.168.1.2/token"},
        {"an empty override", configured(O{{}, {}, {}, {}, {}, ""}), "invalid backend configuration: endpoint "},
        {"the first of two refused", configured(O{{}, "http://localhost", "ftp://files.test", {}, {}, {}}),
         "invalid backend configuration: endpoint http://localhost"},
    };
    for (const auto& c : cases) {
        auto engine = AccountEngine::create(c.settings, secrets_, (temp_.path() / "store").string());
        if (!c.error) {
            ASSERT_TRUE(engine.ok()) << c.name << ": " << reason_of(engine.error());
        } else {
            ASSERT_FALSE(engine.ok()) << c.name;
            EXPECT_EQ(engine.error(), other(c.error)) << c.name;
        }
    }
}

TEST_F(ConstructionTest, UnconfiguredEngineKeepsTheStoreAndRefusesTheNetwork) {
    model::BackendSettings s = configured(model::EndpointOverrides{"not an address", {}, {}, {}, {}, {}});
    s.api_key.clear();
    AccountEngine engine = open(s);
    EXPECT_FALSE(engine.state()->configured);
    ASSERT_TRUE(engine.add_call(call("c1", model::CallDirection::Incoming, 5)).ok());
    EXPECT_EQ(engine.calls()->size(), 1u);
    EXPECT_EQ(engine.current(), std::nullopt);
    engine.sign_out();

    const auto refused = other("backend not configured");
    auto state = engine.state();
    EXPECT_EQ(engine.google_start().error(), refused);
    EXPECT_EQ(run_task<model::AccountInfo>("sign_in", [state] {
                  return sign_in_task(state, model::SignInMethod::Apple, "t", std::nullopt);
              }).error(),
              refused);
    EXPECT_EQ(run_task<model::AccountInfo>("google_finish", [state] { return google_finish_task(state, "x:/y"); })
                  .error(),
              refused);
    EXPECT_EQ(run_task<std::string>("id_token", [state] { return id_token_task(state); }).error(), refused);
}

TEST_F(ConstructionTest, OverridesReplaceOnlyTheirOwnAddress) {
    model::EndpointOverrides o;
    o.firestore = "http://127.0.0.1:1";
    const BackendConfig c = resolve_config(configured(o));
    const BackendConfig d = resolve_config(configured());
    EXPECT_EQ(c.firestore, "http://127.0.0.1:1");
    EXPECT_NE(d.firestore, c.firestore);
    BackendConfig same = c;
    same.firestore = d.firestore;
    EXPECT_EQ(same, d);
    EXPECT_TRUE(d.google_authorization.ends_with("/o/oauth2/v2/auth"));
    EXPECT_TRUE(d.google_token.ends_with("/token"));
    EXPECT_NE(d.token_keys.find("/service_accounts/v1/jwk/"), std::string::npos);
}

TEST_F(ConstructionTest, NewStoreFolderFileAndSchema) {
    const auto folder = temp_.path() / "a" / "b";
    auto engine = AccountEngine::create({}, secrets_, folder.string());
    ASSERT_TRUE(engine.ok());
    EXPECT_EQ(mode_of(temp_.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "orbenvaile.sqlite3"), 0600u);
    const auto file = folder / "orbenvaile.sqlite3";
    EXPECT_EQ(query_int(file, "PRAGMA user_version"), 1);
    EXPECT_EQ(query_int(file,
                        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('trusted_hosts', "
                        "'enrollments', 'access_accounts', 'access_devices', 'access_revoked', 'allowed_clients', "
                        "'calls')"),
              7);
    EXPECT_EQ(query_int(file, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'calls_by_start'"), 1);
    EXPECT_EQ(query_int(file, "PRAGMA foreign_keys"), 0) << "the pragma is the connection's, not the file's";
}

TEST_F(ConstructionTest, ExistingFolderAndFileKeepTheirModes) {
    const auto folder = temp_.path() / "store";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0750);
    std::ofstream(folder / "orbenvaile.sqlite3").close();
    ::chmod((folder / "orbenvaile.sqlite3").c_str(), 0640);
    open();
    EXPECT_EQ(mode_of(folder), 0750u);
    EXPECT_EQ(mode_of(folder / "orbenvaile.sqlite3"), 0640u);
}

TEST_F(ConstructionTest, StoreFolderThatIsAFile) {
    const auto path = temp_.path() / "plain";
    std::ofstream(path) << "x";
    auto engine = AccountEngine::create({}, secrets_, path.string());
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(), other("local store: cannot create " + path.string() + ": Not a directory"));
}

// A client that cannot be made ends the making with its stage's words, before the store is touched.
TEST_F(ConstructionTest, AClientThatCannotBeMadeNamesItsStage) {
    using Stage = http::SetupFailure::Stage;
    const struct {
        Stage stage;
        const char* reason;
        const char* text;
    } rows[] = {
        {Stage::tls, "the HTTP library has no TLS support", "TLS setup failed: the HTTP library has no TLS support"},
        {Stage::client, "Resource temporarily unavailable", "HTTP client setup failed: Resource temporarily unavailable"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EngineSeams seams;
        seams.make_http = [&]() -> Result<std::shared_ptr<http::Client>, http::SetupFailure> {
            return Err(http::SetupFailure{r.stage, r.reason});
        };
        auto engine = AccountEngine::create(configured(), secrets_, (temp_.path() / "store").string(), seams);
        ASSERT_FALSE(engine.ok());
        EXPECT_EQ(engine.error(), other(r.text));
        EXPECT_FALSE(std::filesystem::exists(temp_.path() / "store"));
    }
}

TEST_F(ConstructionTest, NewerStoreIsLeftAsItWas) {
    std::filesystem::create_directory(temp_.path() / "store");
    sql(store_file(), "CREATE TABLE calls (id TEXT PRIMARY KEY); INSERT INTO calls VALUES ('x'); PRAGMA user_version = 2;");
    const std::string before = file_bytes(store_file());
    auto engine = AccountEngine::create({}, secrets_, (temp_.path() / "store").string());
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error(), other("local store: the store is from a newer Orbenvaile (version 2)"));
    EXPECT_EQ(file_bytes(store_file()), before);
}

TEST_F(ConstructionTest, VersionZeroStoreKeepsItsRows) {
    std::filesystem::create_directory(temp_.path() / "store");
    sql(store_file(),
        "CREATE TABLE allowed_clients (id TEXT PRIMARY KEY, uid TEXT NOT NULL, email TEXT, added_at INTEGER NOT "
        "NULL, last_used_at INTEGER);"
        "INSERT INTO allowed_clients VALUES ('d1', 'u1', NULL, 5, NULL);"
        "CREATE TABLE access_accounts (kind TEXT NOT NULL CHECK (kind IN ('uid', 'email')), value TEXT NOT NULL, "
        "PRIMARY KEY (kind, value));"
        "INSERT INTO access_accounts VALUES ('uid', 'u7'), ('email', 'ann@example.test');");
    AccountEngine engine = open();
    EXPECT_EQ(query_int(store_file(), "PRAGMA user_version"), 1);
    const auto clients = engine.allowed_clients();
    ASSERT_TRUE(clients.ok());
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ((*clients)[0].id, "d1");
    std::lock_guard lock(engine.state()->access.mutex);
    EXPECT_EQ(engine.state()->access.lists.uids, std::set<std::string>{"u7"});
    EXPECT_EQ(engine.state()->access.lists.emails, std::set<std::string>{"ann@example.test"});
}

TEST_F(ConstructionTest, AccessListsAreReadAndABadRowFailsTheConstruction) {
    open();
    sql(store_file(),
        "INSERT INTO access_devices VALUES ('k1', 'u1', NULL, x'0401'), ('k2', 'u2', 'b@example.test', x'0402');"
        "INSERT INTO access_revoked VALUES ('k9');");
    {
        AccountEngine engine = open();
        std::lock_guard lock(engine.state()->access.mutex);
        const auto& lists = engine.state()->access.lists;
        ASSERT_EQ(lists.devices.size(), 2u);
        EXPECT_EQ(lists.devices.at("k1").verified_email, std::nullopt);
        EXPECT_EQ(lists.devices.at("k2").verified_email, "b@example.test");
        EXPECT_EQ(lists.devices.at("k2").public_key, (Bytes{4, 2}));
        EXPECT_EQ(lists.revoked, std::set<std::string>{"k9"});
    }
    sql(store_file(), "INSERT INTO access_devices VALUES ('k3', 'u3', NULL, 'not a blob');");
    auto engine = AccountEngine::create({}, secrets_, (temp_.path() / "store").string());
    ASSERT_FALSE(engine.ok());
    EXPECT_TRUE(reason_of(engine.error()).starts_with("local store: ")) << reason_of(engine.error());
}

}  // namespace
}  // namespace orbenvaile::client::engine::account::testing
