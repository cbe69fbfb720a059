#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "OrbenvaileEngine/platform/CoreSecretStore.hpp"
#include "OrbenvaileEngine/platform/SecretFiles.hpp"
#include "OrbenvaileEngine/platform/StandardSecretStores.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/testing/FakeSecretStore.hpp"

using namespace OrbenvaileEngine::platform;
using OrbenvaileEngine::PlatformError;

namespace {

SecretBytes bytes(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string reasonOf(const PlatformError& error) {
    return std::get<PlatformError::Failed>(error.value).reason;
}

}  // namespace

TEST(SecretFiles, StandardRootFollowsXdgThenHome) {
    EXPECT_EQ(SecretFileStore::standardRoot("/x/data", "/home/u"), std::filesystem::path("/x/data/orbenvaile/secrets"));
    EXPECT_EQ(SecretFileStore::standardRoot("relative", "/home/u"),
              std::filesystem::path("/home/u/.local/share/orbenvaile/secrets"));
    EXPECT_EQ(SecretFileStore::standardRoot(nullptr, nullptr), std::nullopt);
}

TEST(SecretFiles, RoundTripWithPrivateModesAndHexNames) {
    TempFolder temp("secret-files");
    SecretFileStore store(temp.path() / "orbenvaile" / "secrets", "com.welkor.analytics");
    EXPECT_EQ(store.load("c.w.a.u.i"), std::nullopt);
    EXPECT_NO_THROW(store.remove("c.w.a.u.i"));  // absent deletes as success

    store.save("c.w.a.u.i", bytes("first"));
    store.save("c.w.a.u.i", bytes("second"));
    EXPECT_EQ(store.load("c.w.a.u.i"), bytes("second"));
    store.save("empty", {});
    EXPECT_EQ(store.load("empty"), SecretBytes{});

    EXPECT_EQ(store.folder(), temp.path() / "orbenvaile" / "secrets" / "com.welkor.analytics");
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_EQ(modeOf(temp.path() / "orbenvaile"), 0700u);
    EXPECT_EQ(store.itemPath("c.w.a.u.i").filename(), "632e772e612e752e69");
    EXPECT_EQ(modeOf(store.itemPath("c.w.a.u.i")), 0600u);

    store.remove("c.w.a.u.i");
    EXPECT_EQ(store.load("c.w.a.u.i"), std::nullopt);
}

TEST(SecretFiles, NamesAndServicesNeverLeaveTheFolder) {
    TempFolder temp("secret-files");
    const auto root = temp.path() / "secrets";
    SecretFileStore store(root, "svc");
    for (const char* name : {"../x", "/etc/passwd", "a/b", ".."}) {
        store.save(name, bytes("v"));
        EXPECT_EQ(store.itemPath(name).parent_path(), store.folder()) << name;
        EXPECT_EQ(store.load(name), bytes("v")) << name;
    }
    EXPECT_THROW(store.save("", bytes("v")), PlatformError);
    EXPECT_FALSE(std::filesystem::exists(root / "x"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "x"));

    SecretFileStore sneaky(root, "../../escape");
    sneaky.save("k", bytes("v"));
    EXPECT_EQ(sneaky.folder().parent_path(), root);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "escape"));
}

TEST(SecretFiles, LeftoverTemporaryFileIsIgnored) {
    TempFolder temp("secret-files");
    SecretFileStore store(temp.path(), "svc");
    store.save("k", bytes("kept"));
    // A save that died before its rename leaves a temporary file beside the item.
    std::ofstream(store.itemPath("k").string() + ".tmp-abc123") << "torn";
    EXPECT_EQ(store.load("k"), bytes("kept"));
    std::filesystem::remove(store.itemPath("k"));
    EXPECT_EQ(store.load("k"), std::nullopt);
}

TEST(SecretFiles, NamesListsItemsOnly) {
    TempFolder temp("secret-files");
    SecretFileStore store(temp.path() / "secrets", "svc");
    EXPECT_EQ(store.names(), std::vector<std::string>{}) << "no folder yet";
    const std::vector<std::string> names{"identity.session", "../x", std::string("\0\xff", 2), "a"};
    for (const auto& name : names) store.save(name, bytes("v"));
    std::ofstream(store.itemPath("a").string() + ".tmp-abc123") << "torn";
    std::ofstream(store.folder() / "README") << "not an item";
    std::ofstream(store.folder() / "abc") << "odd length";
    std::ofstream(store.folder() / "6A") << "upper case is never written";
    auto listed = store.names();
    std::sort(listed.begin(), listed.end());
    auto expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    std::ofstream(temp.path() / "file") << "a file where the folder belongs";
    EXPECT_THROW(SecretFileStore(temp.path(), "file").names(), PlatformError);
}

TEST(SecretFiles, FailuresNameTheSystemErrorAndNeverTheSecret) {
    TempFolder temp("secret-files");
    std::ofstream(temp.path() / "blocker") << "a file where a folder should be";
    SecretFileStore store(temp.path() / "blocker", "svc");
    try {
        store.save("k", bytes("hunter2-secret"));
        FAIL() << "saved through a file";
    } catch (const PlatformError& error) {
        const auto reason = reasonOf(error);
        EXPECT_EQ(reason.rfind("secret files: ", 0), 0u) << reason;
        EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
        EXPECT_EQ(reason.find("hunter2"), std::string::npos);
    }
    // A folder in the item's place cannot be read as an item.
    SecretFileStore ok(temp.path() / "ok", "svc");
    std::filesystem::create_directories(ok.itemPath("dir"));
    EXPECT_THROW(ok.load("dir"), PlatformError);
}

// A secrets folder someone else made first (as under a shared /tmp) could hand this program a
// planted connection key, or swap an item between saves: it is neither read nor written.
TEST(SecretFiles, AFolderAnotherUserMadeOrCanWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
    TempFolder temp("secret-files");
    struct Row {
        const char* what;
        uid_t owner;
        mode_t mode;
        std::string problem;
    };
    const auto root = temp.path() / "secrets";
    const auto folder = root / "svc";
    const Row rows[] = {
        {"another user's", 65534, 0700, "\"" + folder.string() + "\" belongs to another user"},
        {"open to all", ::geteuid(), 0777, "\"" + folder.string() + "\" can be written by other users"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SecretFileStore planted(root, "svc");
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(folder);
        std::ofstream(planted.itemPath("connection-key")) << "planted";
        ASSERT_EQ(::chown(folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        for (auto* step : {+[](SecretFileStore& s) { (void)s.load("connection-key"); },
                           +[](SecretFileStore& s) { s.save("connection-key", bytes("ours")); },
                           +[](SecretFileStore& s) { (void)s.names(); }}) {
            try {
                step(planted);
                ADD_FAILURE() << "the folder was used";
            } catch (const PlatformError& e) {
                EXPECT_EQ(reasonOf(e), "secret files: " + row.problem);
            }
        }
        std::ifstream in(planted.itemPath("connection-key"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "planted");
    }
}

TEST(SecretFiles, ConcurrentSavesAndLoadsNeverTear) {
    TempFolder temp("secret-files");
    SecretFileStore store(temp.path(), "svc");
    const SecretBytes a(3000, 'a');
    const SecretBytes b(5000, 'b');
    store.save("k", a);
    std::atomic<bool> torn{false};
    std::atomic<int> loads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) store.save("k", (i + w) % 2 ? a : b);
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto got = store.load("k");
                if (!got || (*got != a && *got != b)) torn = true;
                ++loads;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(loads, 400);
    for (const auto& entry : std::filesystem::directory_iterator(store.folder()))
        EXPECT_EQ(entry.path().filename(), "6b") << "no temporary file left";
}

TEST(StandardSecretStores, TheInstalledChoiceElseTheStandardFiles) {
    TempFolder temp("standard-secrets");
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string kept = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);

    const auto files = std::dynamic_pointer_cast<SecretFileStore>(standardSecretStore("svc"));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->folder(), temp.path() / "orbenvaile" / "secrets" / "svc");

    auto fake = std::make_shared<orbenvaile::testing::FakeSecretStore>();
    std::vector<std::string> asked;
    installStandardSecretStores([&](const std::string& service) -> std::shared_ptr<SecretStore> {
        asked.push_back(service);
        return fake;
    });
    EXPECT_EQ(standardSecretStore("com.welkor.analytics"), fake);
    EXPECT_EQ(asked, std::vector<std::string>{"com.welkor.analytics"});
    installStandardSecretStores({});
    EXPECT_NE(std::dynamic_pointer_cast<SecretFileStore>(standardSecretStore("svc")), nullptr);

    if (previous) {
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// With neither $HOME nor $XDG_DATA_HOME, the files go under the home the password database names.
TEST(StandardSecretStores, WithoutHomeTheFilesStayInThePersonsHome) {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    const auto files = std::dynamic_pointer_cast<SecretFileStore>(standardSecretStore("svc"));
    for (const auto& [name, value] : saved)
        if (value) ::setenv(name, value->c_str(), 1);
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->folder(), std::filesystem::path(entry->pw_dir) / ".local" / "share" / "orbenvaile" / "secrets" / "svc");
}

TEST(FakeSecretStore, FailsOnCue) {
    orbenvaile::testing::FakeSecretStore fake;
    fake.save("k", bytes("v"));
    EXPECT_EQ(fake.load("k"), bytes("v"));
    fake.failLoads = true;
    EXPECT_THROW(fake.load("k"), PlatformError);
    fake.failSaves = true;
    EXPECT_THROW(fake.save("k", bytes("w")), PlatformError);
    EXPECT_EQ(fake.peek("k"), bytes("v"));
}

// The file store keeps what the core saves through the interface, and its refusals reach the core.
TEST(CoreSecretStore, ThePlatformStoreServesTheCore) {
    TempFolder temp("core-secret-store");
    auto files = std::make_shared<SecretFileStore>(temp.path() / "secrets", "com.quellmark.orbenvaile.engine");
    const auto store = std::make_shared<CoreSecretStore>(files);
    const auto signer = OrbenvaileEngine::connectionIdentity(store);
    ASSERT_EQ(files->load("connection-key")->size(), 32u);
    EXPECT_EQ(OrbenvaileEngine::connectionIdentity(store)->publicKey(), signer->publicKey());
    OrbenvaileEngine::setOwnDevicesPassword(store, "pw");
    EXPECT_TRUE(OrbenvaileEngine::ownDevicesPasswordIsSet(store));

    // A store whose folder cannot be had refuses, and the core hands the refusal back.
    std::ofstream(temp.path() / "file") << "not a folder";
    const auto broken = std::make_shared<CoreSecretStore>(std::make_shared<SecretFileStore>(temp.path() / "file", "x"));
    try {
        (void)OrbenvaileEngine::connectionIdentity(broken);
        ADD_FAILURE() << "no refusal";
    } catch (const PlatformError& e) {
        EXPECT_FALSE(reasonOf(e).empty());
    }
}
