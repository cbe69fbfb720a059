#include <gtest/gtest.h>

#include "ErrorText.hpp"
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/ManualClock.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

using namespace KTWelkorLite;
using welkortest::errorText;
using OrbenvaileEngine::platform::TempFolder;
using orbenvaile::testing::FakeSecretStore;

namespace {

// A cloud store in memory: an account or none, refusals on cue, notices posted by the test.
class MemoryCloud final : public WelkorCloudStore {
public:
    bool hasAccount() const override { return account; }
    bool synchronize() override {
        std::vector<Observer> toTell;
        {
            std::lock_guard lock(mutex);
            ++syncs;
            if (refuseSync) return false;
            if (initialSyncOnRequest) toTell = list();
        }
        for (auto& o : toTell) o(kInitialSync, {});
        return true;
    }
    std::optional<std::string> string(std::string_view key) const override {
        std::lock_guard lock(mutex);
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view value, std::string_view key) override {
        std::lock_guard lock(mutex);
        values[std::string(key)] = std::string(value);
        ++writes;
    }
    int addObserver(Observer observer) override {
        std::lock_guard lock(mutex);
        observers[++next] = std::move(observer);
        return next;
    }
    void removeObserver(int token) override {
        std::lock_guard lock(mutex);
        observers.erase(token);
    }
    void post(int reason, std::vector<std::string> keys) {
        std::vector<Observer> toTell;
        {
            std::lock_guard lock(mutex);
            toTell = list();
        }
        for (auto& o : toTell) o(reason, keys);
    }
    std::vector<Observer> list() const {
        std::vector<Observer> out;
        for (const auto& [t, o] : observers) out.push_back(o);
        return out;
    }
    std::size_t observerCount() const {
        std::lock_guard lock(mutex);
        return observers.size();
    }

    bool account = true;
    bool refuseSync = false;
    bool initialSyncOnRequest = false;
    int syncs = 0;
    int writes = 0;
    std::map<std::string, std::string> values;
    mutable std::mutex mutex;
    std::map<int, Observer> observers;
    int next = 0;
};

class MemoryPreferences final : public WelkorKeyValueStore {
public:
    std::optional<std::string> string(std::string_view key) const override {
        auto it = strings.find(std::string(key));
        if (it == strings.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view value, std::string_view key) override { strings[std::string(key)] = std::string(value); }
    std::optional<bool> boolean(std::string_view) const override { return std::nullopt; }
    void setBool(bool, std::string_view) override {}
    std::map<std::string, std::string> strings;
};

const std::string A = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "bbbbbbbb-bbbb-4bbb-9bbb-bbbbbbbbbbbb";
const std::string C = "cccccccc-cccc-4ccc-acc0-cccccccccccc";

struct World {
    World() {
        secrets = std::make_shared<FakeSecretStore>();
        cloud = std::make_shared<MemoryCloud>();
        vault = std::make_shared<SecretStoreWelkorIdentityVault>([this](const std::string&) { return secrets; }, cloud);
        prefs = std::make_shared<MemoryPreferences>();
        identity = std::make_unique<WelkorUserIdentity>(prefs, vault, [this] { return next; });
        identity->cloudWaitSeconds = 0.05;
    }
    std::optional<std::string> keychain(const std::string& account) {
        auto b = secrets->peek(account);
        if (!b) return std::nullopt;
        return std::string(b->begin(), b->end());
    }
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<MemoryCloud> cloud;
    std::shared_ptr<SecretStoreWelkorIdentityVault> vault;
    std::shared_ptr<MemoryPreferences> prefs;
    std::unique_ptr<WelkorUserIdentity> identity;
    std::string next = C;
};


}  // namespace

TEST(IdentityVault, SecretStoreCloudAndWaits) {
    World w;
    EXPECT_EQ(w.vault->keychainService(), "com.welkor.analytics");
    EXPECT_TRUE(w.vault->setKeychainString("v", "acct"));
    EXPECT_EQ(w.vault->keychainString("acct"), "v");
    w.secrets->put("bad", {0xff, 0xfe});
    EXPECT_EQ(w.vault->keychainString("bad"), std::nullopt) << "not UTF-8";
    w.secrets->failSaves = true;
    EXPECT_FALSE(w.vault->setKeychainString("x", "acct"));
    w.secrets->failLoads = true;
    EXPECT_EQ(w.vault->keychainString("acct"), std::nullopt);

    // Waits: no account; the initial sync without the key; other keys only until the time-out;
    // two notices and a time-out end a wait once.
    w.cloud->account = false;
    EXPECT_FALSE(w.vault->waitForCloudSynchronization("k", 30));
    w.cloud->account = true;
    w.cloud->initialSyncOnRequest = true;
    EXPECT_TRUE(w.vault->waitForCloudSynchronization("k", 30));
    w.cloud->initialSyncOnRequest = false;
    std::thread poster([&] {
        while (w.cloud->observerCount() == 0) std::this_thread::yield();
        w.cloud->post(WelkorCloudStore::kServerChange, {"other"});
        w.cloud->post(WelkorCloudStore::kAccountChange, {});
    });
    EXPECT_FALSE(w.vault->waitForCloudSynchronization("k", 0.1));
    poster.join();
    std::thread hitter([&] {
        while (w.cloud->observerCount() == 0) std::this_thread::yield();
        w.cloud->post(WelkorCloudStore::kServerChange, {"k"});
        w.cloud->post(WelkorCloudStore::kServerChange, {"k"});
    });
    EXPECT_TRUE(w.vault->waitForCloudSynchronization("k", 30));
    hitter.join();
    EXPECT_EQ(w.cloud->observerCount(), 0u);

    NoCloudStore none;
    EXPECT_FALSE(none.hasAccount());
    SecretStoreWelkorIdentityVault linux([&](const std::string&) { return w.secrets; }, std::make_shared<NoCloudStore>());
    EXPECT_FALSE(linux.isCloudAvailable());
    linux.setCloudString("x", "c.w.a.u.i");
    EXPECT_EQ(linux.cloudString("c.w.a.u.i"), std::nullopt);
    EXPECT_FALSE(linux.waitForCloudSynchronization("c.w.a.u.i", 30));
}

TEST(IdentityVault, ChangeNoticesRunOnTheMainExecutor) {
    World w;
    dispatch::ManualClock clock;
    std::shared_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "main"});
    int runs = 0;
    const int token = w.vault->observeCloudChanges([&] { ++runs; }, main);
    w.cloud->post(WelkorCloudStore::kServerChange, {"c.w.a.u.i"});
    EXPECT_EQ(runs, 0);
    clock.runPending();
    EXPECT_EQ(runs, 1);
    w.vault->stopObserving(token);
    w.cloud->post(WelkorCloudStore::kServerChange, {"c.w.a.u.i"});
    clock.runPending();
    EXPECT_EQ(runs, 1);
}

TEST(UserIdentity, Cases) {
    const struct {
        const char* name;
        std::function<void(World&)> run;
    } cases[] = {
        {"first launch, nothing stored, no account: generated, kept locally, not in the cloud",
         [](World& w) {
             w.cloud->account = false;
             EXPECT_EQ(w.identity->resolveAwaitingCloud(std::nullopt), C);
             EXPECT_EQ(w.keychain("c.w.a.u.i"), C);
             EXPECT_EQ(w.prefs->string("c.w.a.u.i"), C);
             EXPECT_EQ(w.prefs->string("c.w.a.u.i.selection.v1"), "automatic:" + C);
             EXPECT_EQ(w.cloud->writes, 0);
         }},
        {"first launch with a cloud identifier: adopted lower-cased everywhere",
         [](World& w) {
             std::string upper = B;
             for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
             w.cloud->values["c.w.a.u.i"] = upper;
             EXPECT_EQ(w.identity->resolve(false, false), B);
             EXPECT_EQ(w.keychain("c.w.a.u.i"), B);
             EXPECT_EQ(w.cloud->values["c.w.a.u.i"], B);
         }},
        {"upper-case identifier in the defaults is stored back lower-case",
         [](World& w) {
             w.cloud->account = false;
             w.prefs->strings["c.w.a.u.i"] = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
             EXPECT_EQ(w.identity->resolve(false, false), A);
             EXPECT_EQ(w.prefs->string("c.w.a.u.i"), A);
         }},
        {"host selection wins over the cloud and is written there; nothing pending",
         [](World& w) {
             w.identity->select(A);
             w.cloud->values["c.w.a.u.i"] = B;
             EXPECT_EQ(w.identity->resolve(false, true), A);
             EXPECT_EQ(w.cloud->values["c.w.a.u.i"], A);
             w.cloud->values["c.w.a.u.i"] = B;
             EXPECT_EQ(w.identity->pendingCloudUserID(), std::nullopt);
             EXPECT_EQ(w.cloud->values["c.w.a.u.i"], A);
         }},
        {"automatic selection: the first resolution adopts the cloud, later ones keep the cache",
         [](World& w) {
             w.prefs->strings["c.w.a.u.i.selection.v1"] = "automatic:" + A;
             w.cloud->values["c.w.a.u.i"] = B;
             EXPECT_EQ(w.identity->resolve(false, false), B);
             w.cloud->values["c.w.a.u.i"] = C;
             EXPECT_EQ(w.identity->resolve(false, false), B);
             EXPECT_EQ(w.identity->pendingCloudUserID(), C);
         }},
        {"a version-1 UUID is refused and nothing is stored",
         [](World& w) {
             EXPECT_EQ(errorText([&] { w.identity->select(std::string("aaaaaaaa-aaaa-1aaa-8aaa-aaaaaaaaaaaa")); }),
                       "userID must be a UUID v4");
             EXPECT_EQ(errorText([&] { w.identity->adopt("nope", true); }), "userID must be a UUID v4");
             EXPECT_TRUE(w.prefs->strings.empty());
         }},
        {"adopt without host leaves the cloud untouched",
         [](World& w) {
             EXPECT_EQ(w.identity->adopt(B, false), B);
             EXPECT_EQ(w.cloud->writes, 0);
             EXPECT_EQ(w.identity->currentSelection(), (WelkorUserIdentity::Selection{B, WelkorUserIdentity::SelectionSource::automatic}));
         }},
        {"unusable selection texts count as none",
         [](World& w) {
             for (std::string text : std::vector<std::string>{"automatic:", "guest:" + A, "host", ":" + A, "host:not-a-uuid"})
                 EXPECT_EQ(WelkorUserIdentity::parseSelection(text), std::nullopt) << text;
             w.prefs->strings["c.w.a.u.i.selection.v1"] = "automatic:";
             EXPECT_EQ(w.identity->currentSelection(), std::nullopt);
         }},
        {"account but a silent cloud: resolved after the wait, not published",
         [](World& w) {
             EXPECT_EQ(w.identity->resolveAwaitingCloud(std::nullopt), C);
             EXPECT_EQ(w.cloud->writes, 0);
         }},
        {"account and an answering cloud: a fresh identifier is published",
         [](World& w) {
             w.cloud->initialSyncOnRequest = true;
             EXPECT_EQ(w.identity->resolveAwaitingCloud(std::nullopt), C);
             EXPECT_EQ(w.cloud->values["c.w.a.u.i"], C);
         }},
        {"publishAfterCloudSync writes an automatic identifier to an empty cloud",
         [](World& w) {
             w.identity->adopt(A, false);
             w.cloud->initialSyncOnRequest = true;
             w.identity->publishAfterCloudSync();
             EXPECT_EQ(w.cloud->values["c.w.a.u.i"], A);
         }},
        {"a generator giving no v4 UUID falls back to a random one",
         [](World& w) {
             w.cloud->account = false;
             w.next = "not-a-uuid";
             EXPECT_TRUE(isWelkorUUIDv4(w.identity->resolve(false, false)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.run(w);
    }
}

namespace {

struct Install {
    explicit Install(const std::filesystem::path& data) {
        secrets = std::make_shared<FakeSecretStore>();
        vault = std::make_shared<SecretStoreWelkorIdentityVault>([this](const std::string&) { return secrets; },
                                                                 std::make_shared<NoCloudStore>());
        prefs = std::make_shared<MemoryPreferences>();
        storage = std::make_shared<FileWelkorIdentityStorage>(data, "com.quellmark.orbenvaile");
        identity = std::make_unique<WelkorInstallationIdentity>(prefs, storage, vault, [this] { return next; });
    }
    std::string file() {
        std::ifstream in(storage->fileURL());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<SecretStoreWelkorIdentityVault> vault;
    std::shared_ptr<MemoryPreferences> prefs;
    std::shared_ptr<FileWelkorIdentityStorage> storage;
    std::unique_ptr<WelkorInstallationIdentity> identity;
    std::string next = C;
};

}  // namespace

TEST(InstallationIdentity, Cases) {
    const struct {
        const char* name;
        std::function<void(Install&)> run;
    } cases[] = {
        {"nothing stored: a new identifier in the file, the secret store and the defaults",
         [](Install& i) {
             EXPECT_EQ(i.identity->resolve(), C);
             EXPECT_EQ(i.file(), R"({"installation_id":")" + C + R"(","version":1})");
             EXPECT_EQ(i.secrets->peek("c.w.a.i.i"), FakeSecretStore::bytes(C));
             EXPECT_EQ(i.prefs->string("c.w.a.i.i"), C);
             struct stat st {};
             ASSERT_EQ(::stat(i.storage->fileURL().c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0600u);
         }},
        {"defaults cleared, secret kept: answered and copied back, file untouched",
         [](Install& i) {
             i.secrets->put("c.w.a.i.i", FakeSecretStore::bytes(A));
             EXPECT_EQ(i.identity->resolve(), A);
             EXPECT_EQ(i.prefs->string("c.w.a.i.i"), A);
             EXPECT_FALSE(std::filesystem::exists(i.storage->fileURL()));
         }},
        {"only the old key, upper-case: answered lower-case and copied everywhere",
         [](Install& i) {
             i.prefs->strings["com.drell.welkorlite.installation.v1"] = "BBBBBBBB-BBBB-4BBB-9BBB-BBBBBBBBBBBB";
             EXPECT_EQ(i.identity->resolve(), B);
             EXPECT_NE(i.file().find(B), std::string::npos);
             EXPECT_EQ(i.prefs->string("c.w.a.i.i"), B);
             EXPECT_EQ(i.prefs->string("com.drell.welkorlite.installation.v1"), "BBBBBBBB-BBBB-4BBB-9BBB-BBBBBBBBBBBB");
         }},
        {"a file of version 2 fails with persistenceFailed",
         [](Install& i) {
             i.storage->save(R"({"installation_id":")" + A + R"(","version":2})");
             EXPECT_EQ(errorText([&] { i.identity->resolve(); }), "KTWelkorLite could not persist the event queue");
         }},
        {"an unreadable file passes its read error on",
         [](Install& i) {
             std::filesystem::create_directories(i.storage->fileURL());  // a folder where the file should be
             EXPECT_THROW(i.identity->resolve(), std::system_error);
         }},
        {"first launch: no file false, another id false, no flag none, marker true",
         [](Install& i) {
             EXPECT_EQ(i.identity->firstLaunchRecorded(A), false);
             i.storage->save(WelkorInstallationIdentity::encodeRecord({1, B, std::nullopt}));
             EXPECT_EQ(i.identity->firstLaunchRecorded(A), false);
             EXPECT_EQ(i.identity->firstLaunchRecorded(B), std::nullopt);
             i.storage->save(WelkorInstallationIdentity::encodeRecord({1, B, true}));
             EXPECT_EQ(i.file().rfind(R"({"first_launch_recorded":true,"installation_id")", 0), 0u);
             EXPECT_EQ(i.identity->firstLaunchRecorded(B), true);
             i.secrets->put("welkorlite.first-launch.installation.v1", FakeSecretStore::bytes(A));
             EXPECT_EQ(i.identity->firstLaunchRecorded(A), true);
         }},
        {"regenerate: a new identifier without the flag; a refused secret store fails it",
         [](Install& i) {
             i.next = A;
             EXPECT_EQ(i.identity->resolve(), A);
             i.next = B;
             EXPECT_EQ(i.identity->regenerate(), B);
             EXPECT_EQ(i.file(), R"({"installation_id":")" + B + R"(","version":1})");
             i.next = C;
             i.secrets->failSaves = true;
             EXPECT_THROW(i.identity->regenerate(), WelkorError);
             i.secrets->failSaves = false;
             EXPECT_EQ(i.identity->resolve(), B) << "the old one stays in the secret store";
         }},
        {"a generator giving no v4 UUID fails",
         [](Install& i) {
             i.next = "x";
             EXPECT_THROW(i.identity->resolve(), WelkorError);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp("welkor-install");
        Install i(temp.path());
        c.run(i);
    }
}

TEST(InstallationIdentity, RealSecretFilesUnderTheDataFolder) {
    TempFolder temp("welkor-install");
    auto vault = std::make_shared<SecretStoreWelkorIdentityVault>(
        [&](const std::string& service) {
            return std::make_shared<OrbenvaileEngine::platform::SecretFileStore>(temp.path() / "orbenvaile" / "secrets", service);
        },
        std::make_shared<NoCloudStore>());
    auto prefs = std::make_shared<MemoryPreferences>();
    auto storage = std::make_shared<FileWelkorIdentityStorage>(temp.path(), "ns");
    WelkorInstallationIdentity identity(prefs, storage, vault);
    const auto id = identity.resolve();
    EXPECT_TRUE(isWelkorUUIDv4(id));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "orbenvaile" / "secrets" / "com.welkor.analytics"));
    prefs->strings.clear();
    std::filesystem::remove(storage->fileURL());
    WelkorInstallationIdentity again(prefs, storage, vault);
    EXPECT_EQ(again.resolve(), id) << "the secret store outlives the defaults and the file";
}
