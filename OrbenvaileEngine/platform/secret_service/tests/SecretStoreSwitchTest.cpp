// The choice at start between the keyring and the secret files, and the move of the files into
// the keyring, against gnome-keyring-daemon on a private bus.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "OrbenvaileEngine/platform/CoreSecretStore.hpp"
#include "OrbenvaileEngine/platform/SecretStoreSwitch.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/client/identity/session.hpp"
#include "orbenvaile/testing/PrivateKeyring.hpp"

using namespace OrbenvaileEngine::platform;
using orbenvaile::testing::PrivateKeyring;
using OrbenvaileEngine::PlatformError;

namespace {

SecretBytes bytes(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

std::string reasonOf(const PlatformError& error) {
    return std::get<PlatformError::Failed>(error.value).reason;
}

template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const PlatformError& e) {
        return reasonOf(e);
    }
    return "<no failure>";
}

// The file names in a folder; none when it is missing.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

class SwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring_.problem().empty()) GTEST_SKIP() << "no private keyring: " << keyring_.problem();
        keyring_.becomeSessionBus();
    }

    SecretStoreSwitch::Options options() {
        return {.fileRoot = root_, .patience = std::chrono::seconds(20), .log = [this](const std::string& line) {
                    lines_.push_back(line);
                }};
    }
    std::string log() const {
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

    PrivateKeyring keyring_;
    TempFolder temp_{"secret-switch"};
    std::filesystem::path root_ = temp_.path() / "orbenvaile" / "secrets";
    std::vector<std::string> lines_;
};

// A keyring store that stops the keyring before a given save, as a crash of the keyring
// half-way through a move would.
class KeyringThatDies final : public SecretStore {
public:
    KeyringThatDies(std::shared_ptr<SecretStore> inner, PrivateKeyring& keyring, int savesBeforeDeath)
        : inner_(std::move(inner)), keyring_(keyring), left_(savesBeforeDeath) {}
    std::optional<SecretBytes> load(std::string_view name) override { return inner_->load(name); }
    void save(std::string_view name, const SecretBytes& value) override {
        if (left_-- == 0) keyring_.kill();
        inner_->save(name, value);
    }
    void remove(std::string_view name) override { inner_->remove(name); }

private:
    std::shared_ptr<SecretStore> inner_;
    PrivateKeyring& keyring_;
    int left_;
};

}  // namespace

TEST_F(SwitchTest, WithoutAnAnsweringKeyringTheFilesAreUsedAndTheReasonLogged) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* reason;
    } cases[] = {
        {"the keyring is not running", [this] { keyring_.kill(); },
         "since the keyring cannot be used: secret service: the keyring does not answer: "},
        {"the keyring is locked and no one unlocks it", [this] { ASSERT_TRUE(keyring_.lockDefault()); },
         "since the keyring cannot be used: secret service: the keyring stays locked"},
        {"there is no session bus", [] { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); },
         "since the keyring cannot be used: secret service: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(keyring_.restart());
        keyring_.becomeSessionBus();
        c.prepare();
        lines_.clear();
        SecretStoreSwitch chosen(options());
        EXPECT_FALSE(chosen.usesSecretService());
        ASSERT_EQ(lines_.size(), 1u) << log();
        EXPECT_EQ(lines_[0], chosen.choice());
        EXPECT_TRUE(lines_[0].starts_with("secret store: files under " + root_.string() + ", " + c.reason)) << log();

        const auto store = chosen.store("svc");
        EXPECT_EQ(store, chosen.store("svc"));
        ASSERT_NE(std::dynamic_pointer_cast<SecretFileStore>(store), nullptr);
        store.get()->save("identity.session", bytes("in a file"));
        EXPECT_EQ(SecretFileStore(root_, "svc").load("identity.session"), bytes("in a file"));
        store->remove("identity.session");
    }
}

TEST_F(SwitchTest, FilesAreMovedIntoTheKeyringOncePerService) {
    SecretFileStore files(root_, "com.quellmark.orbenvaile.engine");
    const SecretBytes big(64 * 1024, 0xA5);
    files.save("identity.session", bytes(R"({"uid":"u1"})"));
    files.save("connection-key", big);
    files.save("password.curtain", {});
    std::ofstream(files.folder() / "70772e.tmp-abc123") << "a save that died";  // never an item
    SecretFileStore otherFiles(root_, "com.welkor.analytics");
    otherFiles.save("c.w.a.u.i", bytes("other"));

    SecretStoreSwitch chosen(options());
    ASSERT_TRUE(chosen.usesSecretService()) << log();
    EXPECT_EQ(chosen.choice(), "secret store: the desktop's keyring (Secret Service)");
    const auto store = chosen.store("com.quellmark.orbenvaile.engine");
    EXPECT_EQ(store->load("identity.session"), bytes(R"({"uid":"u1"})"));
    EXPECT_EQ(store->load("connection-key"), big);
    EXPECT_EQ(store->load("password.curtain"), SecretBytes{});
    EXPECT_EQ(filesIn(files.folder()), (std::vector<std::string>{"70772e.tmp-abc123", keyringMarkerName}));
    EXPECT_NE(log().find("3 item(s) of com.quellmark.orbenvaile.engine moved from the secret files into the keyring"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("other"), std::string::npos) << "a service not asked for is left alone\n" << log();
    EXPECT_EQ(otherFiles.load("c.w.a.u.i"), bytes("other"));

    // Asked again, the same store; a file left meanwhile is looked at the next start, not now.
    files.save("password.curtain", {});
    EXPECT_EQ(chosen.store("com.quellmark.orbenvaile.engine"), store);
    EXPECT_EQ(filesIn(files.folder()), (std::vector<std::string>{files.itemPath("password.curtain").filename(),
                                                                 "70772e.tmp-abc123", keyringMarkerName}));
    SecretStoreSwitch nextStart(options());
    EXPECT_EQ(nextStart.store("com.quellmark.orbenvaile.engine")->load("password.curtain"), SecretBytes{});
    EXPECT_EQ(files.names(), std::vector<std::string>{});

    const auto listed = keyring_.secretTool({"search", "--all", "service", "com.quellmark.orbenvaile.engine"});
    for (const char* label :
         {"Orbenvaile sign-in\n", "Orbenvaile connection key of this computer\n", "Orbenvaile curtain password\n"})
        EXPECT_NE(listed.find(std::string("label = ") + label), std::string::npos) << listed;
}

TEST_F(SwitchTest, AMoveThatFailsHalfWayLosesNothing) {
    auto files = std::make_shared<SecretFileStore>(root_, "svc");
    std::map<std::string, SecretBytes> values;
    for (const char* name : {"a", "b", "c", "d"}) {
        values[name] = bytes(std::string("value of ") + name);
        files->save(name, values[name]);
    }
    auto connection = SecretServiceConnection::connect(std::chrono::seconds(20));
    auto keyring = std::make_shared<SecretServiceStore>(connection, "svc");
    KeyringThatDies dying(keyring, keyring_, 2);
    const auto move = moveSecretFiles(*files, dying, [this](const std::string& line) { lines_.push_back(line); });

    ASSERT_EQ(move.moved.size(), 2u) << log();
    ASSERT_EQ(move.leftBehind.size(), 2u) << log();
    for (const auto& name : move.leftBehind) {
        EXPECT_EQ(files->load(name), values[name]) << name << " keeps its file as it was";
        EXPECT_NE(log().find("secret store: \"" + name +
                             "\" stays in its file: secret service: the keyring does not answer: "),
                  std::string::npos)
            << log();
    }
    for (const auto& name : move.moved) EXPECT_EQ(files->load(name), std::nullopt) << name;
    EXPECT_EQ(log().find("value of"), std::string::npos) << "no secret in the log\n" << log();

    // With the keyring back, every value is still to be had: the moved ones from the keyring, the
    // others from their files until they are saved or removed.
    ASSERT_TRUE(keyring_.restart());
    const auto store = keyringWithLeftovers(keyring, files, move.leftBehind);
    for (const auto& [name, value] : values) EXPECT_EQ(store->load(name), value) << name;

    const std::string saved = move.leftBehind[0];
    const std::string removed = move.leftBehind[1];
    store->save(saved, bytes("saved again"));
    EXPECT_EQ(files->load(saved), std::nullopt);
    EXPECT_EQ(keyring->load(saved), bytes("saved again"));
    EXPECT_EQ(store->load(saved), bytes("saved again"));
    store->remove(removed);
    EXPECT_EQ(files->load(removed), std::nullopt);
    EXPECT_EQ(store->load(removed), std::nullopt);
}

namespace {

namespace core = orbenvaile::client;

// The switch's store as the core's account engine sees it, as the application hands it over.
class CoreView final : public core::engine::SecretStore {
public:
    explicit CoreView(std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store) : store_(std::move(store)) {}
    orbenvaile::Result<std::optional<orbenvaile::Bytes>, orbenvaile::model::PlatformError> load(
        std::string_view name) override {
        try {
            return store_->load(name);
        } catch (const PlatformError& e) {
            return orbenvaile::Err(
                orbenvaile::model::PlatformError{orbenvaile::model::PlatformError::Failed{reasonOf(e)}});
        }
    }
    orbenvaile::Status<orbenvaile::model::PlatformError> save(std::string_view name,
                                                              orbenvaile::ByteView value) override {
        try {
            store_->save(name, SecretBytes(value.begin(), value.end()));
            return orbenvaile::Ok{};
        } catch (const PlatformError& e) {
            return orbenvaile::Err(
                orbenvaile::model::PlatformError{orbenvaile::model::PlatformError::Failed{reasonOf(e)}});
        }
    }
    orbenvaile::Status<orbenvaile::model::PlatformError> remove(std::string_view name) override {
        try {
            store_->remove(name);
            return orbenvaile::Ok{};
        } catch (const PlatformError& e) {
            return orbenvaile::Err(
                orbenvaile::model::PlatformError{orbenvaile::model::PlatformError::Failed{reasonOf(e)}});
        }
    }

private:
    std::shared_ptr<OrbenvaileEngine::platform::SecretStore> store_;
};

}  // namespace

// The signed-in session of a run without the keyring survives the restarts that follow, kept in
// the keyring with no secret file left; a keyring killed mid-run gives a clear error.
TEST_F(SwitchTest, TheSessionSurvivesRestartsInTheKeyring) {
    const std::string service = "com.quellmark.orbenvaile.engine";
    const core::IdentitySession session{"uid-1", "a@example.com",  std::nullopt,
                                        "h.p.s", "refresh-secret", 1800000000000};

    keyring_.kill();
    {
        SecretStoreSwitch firstRun(options());
        ASSERT_FALSE(firstRun.usesSecretService());
        CoreView store(firstRun.store(service));
        ASSERT_TRUE(core::identity::save_session(store, session).ok());
    }
    ASSERT_TRUE(SecretFileStore(root_, service).load("identity.session"));

    ASSERT_TRUE(keyring_.restart());
    {
        SecretStoreSwitch secondRun(options());
        ASSERT_TRUE(secondRun.usesSecretService()) << log();
        CoreView store(secondRun.store(service));
        EXPECT_EQ(core::identity::load_session(store), session);
    }
    EXPECT_EQ(filesIn(SecretFileStore(root_, service).folder()), std::vector<std::string>{keyringMarkerName})
        << "no secret file left";
    const auto listed = keyring_.secretTool({"search", "--all", "service", service});
    std::cout << "secret-tool search --all service " << service << "\n";
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("secret = ")) std::cout << line << "\n";
    EXPECT_NE(listed.find("label = " + SecretServiceConnection::itemLabel(service, "identity.session")), std::string::npos)
        << listed;

    ASSERT_TRUE(keyring_.restart());  // a new login: the keyring daemon starts again
    SecretStoreSwitch thirdRun(options());
    ASSERT_TRUE(thirdRun.usesSecretService()) << log();
    const auto raw = thirdRun.store(service);
    CoreView store(raw);
    EXPECT_EQ(core::identity::load_session(store), session);

    // The keyring dies mid-run: every call says so, nothing falls back to a file in silence, and
    // the session is there again once the keyring is.
    keyring_.kill();
    const auto loading = failureOf([&] { (void)raw->load("identity.session"); });
    const auto saving = failureOf([&] { raw->save("identity.session", bytes("x")); });
    const auto removing = failureOf([&] { raw->remove("identity.session"); });
    std::cout << "with the keyring killed: " << loading << "\n";
    for (const auto& reason : {loading, saving, removing})
        EXPECT_TRUE(reason.starts_with("secret service: the keyring does not answer: ")) << reason;
    EXPECT_FALSE(core::identity::save_session(store, session).ok());
    EXPECT_EQ(filesIn(SecretFileStore(root_, service).folder()), std::vector<std::string>{keyringMarkerName});
    ASSERT_TRUE(keyring_.restart());
    EXPECT_EQ(core::identity::load_session(store), session);
}

namespace {

// This computer's identity as the engine keeps it: made in the store at its first use.
SecretBytes identityOf(const std::shared_ptr<SecretStore>& store) {
    return OrbenvaileEngine::connectionIdentity(std::make_shared<CoreSecretStore>(store))->publicKey();
}

}  // namespace

// A start during which the keyring does not answer once made a new connection key in the files,
// and the next start moved it over the keyring's: everyone who trusted this computer lost it.
TEST_F(SwitchTest, AStartWithoutTheKeyringNeverMakesANewIdentityAndTriesAgain) {
    const std::string service = "com.quellmark.orbenvaile.engine";
    SecretBytes first;
    {
        SecretStoreSwitch withKeyring(options());
        ASSERT_TRUE(withKeyring.usesSecretService()) << log();
        first = identityOf(withKeyring.store(service));
    }

    keyring_.kill();
    lines_.clear();
    SecretStoreSwitch without(options());
    ASSERT_FALSE(without.usesSecretService());
    const auto store = without.store(service);
    const auto refused = failureOf([&] { (void)identityOf(store); });
    EXPECT_TRUE(refused.starts_with("secret store: the desktop's keyring is needed, since this computer's secrets "
                                    "are kept there, and it cannot be used now (secret service: "))
        << refused;
    EXPECT_TRUE(refused.ends_with("); it is tried again at the next use")) << refused;
    EXPECT_EQ(SecretFileStore(root_, service).names(), std::vector<std::string>{}) << "no key made in the files";
    EXPECT_NE(log().find("secret store: " + service + " needs the desktop's keyring"), std::string::npos) << log();
    EXPECT_NE(std::dynamic_pointer_cast<SecretFileStore>(without.store("another.service")), nullptr)
        << "a service never kept in the keyring still uses its files";

    // The keyring comes back during the run: the same store reaches it.
    ASSERT_TRUE(keyring_.restart());
    EXPECT_EQ(identityOf(store), first);
    EXPECT_TRUE(without.usesSecretService());

    SecretStoreSwitch later(options());
    EXPECT_EQ(identityOf(later.store(service)), first);
    EXPECT_EQ(filesIn(SecretFileStore(root_, service).folder()), std::vector<std::string>{keyringMarkerName});
}

// What a move finds in the keyring decides: an item the keyring holds with another value is never
// overwritten; its file is set aside and the choice logged.
TEST_F(SwitchTest, AMoveNeverOverwritesAKeyringItemWithAnotherValue) {
    auto files = std::make_shared<SecretFileStore>(root_, "svc");
    auto keyring = std::make_shared<SecretServiceStore>(SecretServiceConnection::connect(std::chrono::seconds(20)), "svc");
    struct Row {
        const char* name;
        std::optional<std::string> inKeyring;
        std::string inFile;
        std::string kept;
        bool setAside;
    };
    const Row rows[] = {
        {"connection-key", "the key everyone trusts", "a key made without the keyring", "the key everyone trusts", true},
        {"same", "one value", "one value", "one value", false},
        {"only-in-file", std::nullopt, "from the file", "from the file", false},
    };
    for (const auto& row : rows) {
        if (row.inKeyring) keyring->save(row.name, bytes(*row.inKeyring));
        files->save(row.name, bytes(row.inFile));
    }
    const auto move = moveSecretFiles(*files, *keyring, [this](const std::string& line) { lines_.push_back(line); });
    EXPECT_EQ(move.setAside, std::vector<std::string>{"connection-key"});
    EXPECT_EQ(move.leftBehind, std::vector<std::string>{});
    EXPECT_EQ(move.moved.size(), 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keyring->load(row.name), bytes(row.kept));
        EXPECT_EQ(files->load(row.name), std::nullopt);
    }
    const auto left = filesIn(files->folder());
    ASSERT_EQ(left.size(), 1u);
    const std::string asideName = files->itemPath("connection-key").filename().string() + ".set-aside-";
    EXPECT_TRUE(left[0].starts_with(asideName)) << left[0];
    std::ifstream aside(files->folder() / left[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), "a key made without the keyring");
    EXPECT_EQ(lines_, std::vector<std::string>{"secret store: \"connection-key\" is in the keyring with another value: "
                                               "the keyring's is kept, the file set aside as " + left[0]});
    EXPECT_EQ(log().find("trust"), std::string::npos) << "no secret in the log";
}
