#include "OrbenvaileEngine/platform/UserDefaults.hpp"

#include "OrbenvaileEngine/platform/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

namespace OrbenvaileEngine::platform {
namespace {

namespace fs = std::filesystem;

class UserDefaultsFile : public ::testing::Test {
protected:

    void writeRaw(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }
    std::string readRaw(const fs::path& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder temp_{"user-defaults"};
    const fs::path file_ = temp_.path() / "config" / "orbenvaile" / "defaults.json";
};

TEST(UserDefaultsStandardFile, FollowsTheConfigurationFolderRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/a", fs::path("/cfg/orbenvaile/defaults.json")},
        {nullptr, "/home/a", fs::path("/home/a/.config/orbenvaile/defaults.json")},
        {"", "/home/a", fs::path("/home/a/.config/orbenvaile/defaults.json")},
        {"relative/cfg", "/home/a", fs::path("/home/a/.config/orbenvaile/defaults.json")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
        {"/cfg", nullptr, fs::path("/cfg/orbenvaile/defaults.json")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserDefaults::standardFile(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST_F(UserDefaultsFile, TypedReadsOfStoredValues) {
    writeRaw(R"({"t": true, "f": false, "one": 1, "zero": 0, "half": 0.5,
                 "yes": "YES", "true": "True", "seven": "7", "no": "no", "text": "hello",
                 "list": [1], "blob": {"data": "AAH/"}, "badBlob": {"data": "%%"}})");
    const UserDefaults store(file_);
    struct Case {
        const char* key;
        std::optional<bool> boolean;
        std::optional<double> number;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, std::nullopt},
        {"t", true, 1.0, std::nullopt},
        {"f", false, 0.0, std::nullopt},
        {"one", true, 1.0, std::nullopt},
        {"zero", false, 0.0, std::nullopt},
        {"half", true, 0.5, std::nullopt},
        {"yes", true, std::nullopt, "YES"},
        {"true", true, std::nullopt, "True"},
        {"seven", true, std::nullopt, "7"},
        {"no", false, std::nullopt, "no"},
        {"text", false, std::nullopt, "hello"},
        {"list", false, std::nullopt, std::nullopt},
        {"blob", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.boolean(c.key), c.boolean) << c.key;
        EXPECT_EQ(store.number(c.key), c.number) << c.key;
        EXPECT_EQ(store.string(c.key), c.text) << c.key;
    }
    EXPECT_EQ(store.data("blob"), (std::vector<std::uint8_t>{0x00, 0x01, 0xff}));
    EXPECT_EQ(store.data("badBlob"), std::nullopt);
    EXPECT_EQ(store.data("text"), std::nullopt);
}

TEST_F(UserDefaultsFile, ValuesPersistAcrossStoresOnTheSameFile) {
    UserDefaults first(file_);
    EXPECT_EQ(first.boolean("oldWatchdogNoticeShown"), std::nullopt);
    ASSERT_TRUE(first.setBool("oldWatchdogNoticeShown", false));
    ASSERT_TRUE(first.setString("name", "Zoë"));
    ASSERT_TRUE(first.setNumber("fps", 30));
    ASSERT_TRUE(first.setData("empty", {}));
    ASSERT_TRUE(first.setData("bytes", {1, 2, 3, 250}));

    UserDefaults second(file_);
    EXPECT_EQ(second.boolean("oldWatchdogNoticeShown"), false);
    EXPECT_EQ(second.string("name"), "Zoë");
    EXPECT_EQ(second.number("fps"), 30.0);
    EXPECT_EQ(second.data("empty"), std::vector<std::uint8_t>{});
    EXPECT_EQ(second.data("bytes"), (std::vector<std::uint8_t>{1, 2, 3, 250}));

    ASSERT_TRUE(second.remove("name"));
    ASSERT_TRUE(second.remove("never-there"));
    EXPECT_EQ(first.string("name"), std::nullopt);
    EXPECT_EQ(first.number("fps"), 30.0);
}

TEST_F(UserDefaultsFile, WriteMakesPrivateFolderAndFileAndLeavesNoTemporaryFile) {
    UserDefaults store(file_);
    ASSERT_TRUE(store.setBool("a", true));
    struct stat info{};
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(store.setBool("b", true));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file_.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(UserDefaultsFile, RefusedValuesChangeNothing) {
    UserDefaults store(file_);
    ASSERT_TRUE(store.setString("name", "kept"));
    const std::string before = readRaw(file_);
    EXPECT_FALSE(store.setString("name", "\xff\xfe"));
    EXPECT_FALSE(store.setBool("\xc3", true));
    EXPECT_FALSE(store.setNumber("n", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.setNumber("n", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(readRaw(file_), before);

    UserDefaults memory;
    EXPECT_FALSE(memory.setString("name", "\xff"));
    EXPECT_EQ(memory.string("name"), std::nullopt);
}

TEST_F(UserDefaultsFile, UnreadableFileIsNeverWrittenOver) {
    fs::create_directories(file_);  // a folder where the file belongs reads as an error
    UserDefaults store(file_);
    EXPECT_EQ(store.boolean("a"), std::nullopt);
    EXPECT_FALSE(store.setBool("a", true));
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(UserDefaultsFile, EachCorruptFileIsKeptAsideWithItsContentAndAFreshOneStarted) {
    const std::vector<std::string> garbage = {"{not json", "[1, 2]", "\"text\""};
    std::vector<std::string> notices;
    for (const auto& text : garbage) {
        writeRaw(text);
        UserDefaults store(file_);
        store.setNotice([&](const std::string& line) { notices.push_back(line); });
        EXPECT_EQ(store.boolean("a"), std::nullopt);
        ASSERT_TRUE(store.setBool("a", true));
        ASSERT_TRUE(store.setBool("b", true));
        EXPECT_EQ(store.boolean("a"), true);
    }
    // Every copy is there, none written over, whatever second they were made in.
    std::multiset<std::string> kept;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("defaults.json.corrupt", 0) != 0) continue;
        kept.insert(readRaw(entry.path()));
        names.push_back(name);
    }
    EXPECT_EQ(kept, std::multiset<std::string>(garbage.begin(), garbage.end()));
    ASSERT_EQ(notices.size(), garbage.size());
    for (const auto& name : names) {
        EXPECT_NE(std::find(notices.begin(), notices.end(),
                            "defaults.json could not be read; kept as " + name + " and a fresh one started"),
                  notices.end())
            << name;
    }
}

TEST_F(UserDefaultsFile, SetAsideNamesCarryTheTimeAndNeverTakeAnExistingName) {
    // 2026-12-17 08:30:00 UTC
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797496200));
    writeRaw("someone else's");
    fs::rename(file_, file_.parent_path() / "defaults.json.corrupt-20261217T083000Z");
    const std::pair<int, const char*> cases[] = {
        {0, "defaults.json.corrupt-20261217T083000Z-2"},
        {0, "defaults.json.corrupt-20261217T083000Z-3"},
        {1, "defaults.json.corrupt-20261217T083001Z"},
    };
    for (const auto& [later, name] : cases) {
        now += std::chrono::seconds(later);
        writeRaw(std::string("garbage for ") + name);
        UserDefaults store(file_);
        store.setClock([&] { return now; });
        ASSERT_TRUE(store.setBool("a", true));
        EXPECT_EQ(readRaw(file_.parent_path() / name), std::string("garbage for ") + name);
    }
    EXPECT_EQ(readRaw(file_.parent_path() / "defaults.json.corrupt-20261217T083000Z"), "someone else's");
}

TEST_F(UserDefaultsFile, AResetIsToldOnceWithWhereTheOldFileWasKept) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797496200));
    const fs::path kept = file_.parent_path() / "defaults.json.corrupt-20261217T083000Z";

    // Found by a write in one run: told at the next, and never again.
    writeRaw("{not json");
    {
        UserDefaults store(file_);
        store.setClock([&] { return now; });
        ASSERT_TRUE(store.setBool("a", true));
    }
    {
        UserDefaults store(file_);
        EXPECT_EQ(store.takeResetNotice(), kept);
        EXPECT_EQ(store.takeResetNotice(), std::nullopt);
        EXPECT_EQ(store.boolean("a"), true);
    }
    EXPECT_EQ(UserDefaults(file_).takeResetNotice(), std::nullopt);
    EXPECT_EQ(readRaw(kept), "{not json");

    // Found by the question itself: set aside and told at once.
    writeRaw("[]");
    UserDefaults store(file_);
    store.setClock([&] { return now; });
    std::vector<std::string> notices;
    store.setNotice([&](const std::string& line) { notices.push_back(line); });
    EXPECT_EQ(store.takeResetNotice(), kept.string() + "-2");
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(readRaw(kept.string() + "-2"), "[]");
    EXPECT_EQ(store.takeResetNotice(), std::nullopt);
    ASSERT_TRUE(store.setBool("a", true));
    EXPECT_EQ(store.takeResetNotice(), std::nullopt);

    // Nothing to tell: the file stays as it was.
    const std::string before = readRaw(file_);
    EXPECT_EQ(store.takeResetNotice(), std::nullopt);
    EXPECT_EQ(readRaw(file_), before);
    EXPECT_EQ(UserDefaults().takeResetNotice(), std::nullopt);
}

TEST_F(UserDefaultsFile, WritesFromManyThreadsAreAllKept) {
    UserDefaults store(file_);
    UserDefaults other(file_);
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            UserDefaults& target = t % 2 == 0 ? store : other;
            for (int k = 0; k < kKeysEach; ++k) {
                EXPECT_TRUE(target.setNumber("key-" + std::to_string(t) + "-" + std::to_string(k), k));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            EXPECT_EQ(store.number("key-" + std::to_string(t) + "-" + std::to_string(k)), k);
        }
    }
}

// A run of the program: `body` in a child process, its answer the exit status (-1: it died).
int runOnce(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return done;
}

// This process gets mounts of its own (in a user namespace of its own when it is not root), so
// that a fresh folder can stand in for the person's home.
bool privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// With neither $HOME nor $XDG_CONFIG_HOME the settings go to the home the password database
// names, and the next start finds them there. Each run is a process of its own, as the standard
// store is made once per process; the home is an empty folder laid over the person's own in a
// mount namespace of the test's, so nothing of theirs is touched.
TEST(UserDefaultsStandard, WithoutHomeTheSettingsStayInThePersonsHomeForTheNextStart) {
    enum Outcome { kept = 0, notIsolated, notWritten, notInTheHome, forgotten };
    const int outcome = runOnce([] {
        const struct passwd* entry = ::getpwuid(::geteuid());
        if (entry == nullptr || entry->pw_dir == nullptr || !privateMounts() ||
            ::mount("home", entry->pw_dir, "tmpfs", 0, "mode=0700") != 0)
            return int(notIsolated);
        const fs::path file = fs::path(entry->pw_dir) / ".config" / "orbenvaile" / "defaults.json";
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (runOnce([] { return UserDefaults::standard().setNumber("updateFeedSequence", 42) ? 0 : 1; }) != 0)
            return int(notWritten);
        if (!fs::is_regular_file(file)) return int(notInTheHome);
        if (runOnce([] { return UserDefaults::standard().number("updateFeedSequence") == 42.0 ? 0 : 1; }) != 0)
            return int(forgotten);
        return int(kept);
    });
    if (outcome == notIsolated) GTEST_SKIP() << "no mount namespace to lay a fresh home over the person's";
    EXPECT_NE(outcome, notWritten) << "the first run could not keep the value";
    EXPECT_NE(outcome, notInTheHome) << "the settings file is not in the home the password database names";
    EXPECT_NE(outcome, forgotten) << "the next start did not find the value";
    EXPECT_EQ(outcome, kept);
}

TEST(UserDefaultsMemory, KeepsValuesWithoutAFile) {
    UserDefaults store;
    EXPECT_EQ(store.file(), std::nullopt);
    EXPECT_EQ(store.boolean("k"), std::nullopt);
    ASSERT_TRUE(store.setBool("k", true));
    EXPECT_EQ(store.boolean("k"), true);
    ASSERT_TRUE(store.remove("k"));
    EXPECT_EQ(store.boolean("k"), std::nullopt);
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
