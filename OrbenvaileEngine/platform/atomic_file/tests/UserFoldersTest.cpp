// The home folder without $HOME, and the program's own folders against what another user could
// have made first.
#include "OrbenvaileEngine/platform/UserFolders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"

namespace OrbenvaileEngine::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAnotherUser = 65534;

unsigned mode(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(HomeFolderTest, WithoutAnAbsoluteHomeThePasswordDatabaseSays) {
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const fs::path fromDatabase = entry->pw_dir;
    EXPECT_EQ(homeFolder("/somewhere/else"), std::optional<fs::path>("/somewhere/else"));
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(home ? home : "(unset)");
        EXPECT_EQ(homeFolder(home), std::optional<fs::path>(fromDatabase));
    }
}

class ProgramFolderTest : public ::testing::Test {
protected:
    TempFolder temp_{"program-folder"};
    const fs::path root_ = temp_.path();

    // Stands for a folder another user made first; only root can make one.
    bool othersFolder(const fs::path& folder, mode_t mode) {
        fs::create_directories(folder);
        return ::chown(folder.c_str(), kAnotherUser, kAnotherUser) == 0 && ::chmod(folder.c_str(), mode) == 0;
    }
};

TEST_F(ProgramFolderTest, MissingFoldersAreMadePrivateAndOwnOnesAreKept) {
    const fs::path deep = root_ / ".local" / "state" / "orbenvaile" / "logs";
    ASSERT_EQ(makeProgramFolder(deep), std::nullopt);
    for (const fs::path& made : {root_ / ".local", root_ / ".local" / "state", deep}) EXPECT_EQ(mode(made), 0700u);
    EXPECT_EQ(makeProgramFolder(deep.string() + "/"), std::nullopt);  // already there

    // One an older copy made with the umask is taken and closed to others; its parents stay.
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(root_ / "cache");
    ::chmod((root_ / "cache").c_str(), 0755);
    EXPECT_EQ(makeProgramFolder(root_ / "cache"), std::nullopt);
    EXPECT_EQ(mode(root_ / "cache"), 0700u);
    EXPECT_EQ(mode(root_), 0755u);
}

TEST_F(ProgramFolderTest, FoldersOthersCouldHaveChangedAreRefused) {
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    std::ofstream(root_ / "file") << "x";
    fs::create_directories(root_ / "open");
    ::chmod((root_ / "open").c_str(), 0777);
    fs::create_directories(root_ / "group");
    ::chmod((root_ / "group").c_str(), 0770);
    fs::create_directories(root_ / "shared");
    ::chmod((root_ / "shared").c_str(), 0777);
    fs::create_directories(root_ / "sticky");
    ::chmod((root_ / "sticky").c_str(), 01777);
    fs::create_directories(root_ / "group-above");
    ::chmod((root_ / "group-above").c_str(), 0775);

    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    struct Row {
        fs::path folder;
        std::optional<std::string> problem;
    };
    const Row rows[] = {
        {root_ / "link", q(root_ / "link") + " is a link, not a folder"},
        {root_ / "file", "cannot use " + q(root_ / "file") + ": Not a directory"},
        {root_ / "file" / "below", "cannot use " + q(root_ / "file") + ": Not a directory"},
        {root_ / "open", q(root_ / "open") + " can be written by other users"},
        {root_ / "group", q(root_ / "group") + " can be written by other users"},
        {root_ / "shared" / "orbenvaile", q(root_ / "shared") + " can be changed by any user"},
        {root_ / "sticky" / "orbenvaile", std::nullopt},       // as under /tmp: ours stays ours
        {root_ / "group-above" / "orbenvaile", std::nullopt},  // a home made with umask 002
        {"relative/orbenvaile", "\"relative/orbenvaile\" is not an absolute path"},
        {"", "no home folder is known for this user"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder.string());
        EXPECT_EQ(makeProgramFolder(row.folder), row.problem);
        EXPECT_EQ(programFolderProblem(row.folder), row.problem);
    }
    EXPECT_EQ(mode(root_ / "open"), 0777u);  // refused, not changed
    EXPECT_FALSE(fs::exists(root_ / "shared" / "orbenvaile"));
    EXPECT_EQ(programFolderProblem(root_ / "missing" / "orbenvaile"), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// With no $HOME, the program's folders once went under the shared temporary folder, where another
// user can make them first.
TEST_F(ProgramFolderTest, FoldersAnotherUserMadeFirstAreRefusedAndNothingIsMadeInThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
    ASSERT_TRUE(othersFolder(root_ / ".local", 0755));
    ASSERT_TRUE(othersFolder(root_ / "mine", 0700));
    ASSERT_TRUE(othersFolder(root_ / "open-to-me", 0777));
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    EXPECT_EQ(makeProgramFolder(root_ / ".local" / "state" / "orbenvaile"),
              q(root_ / ".local") + " belongs to another user");
    EXPECT_FALSE(fs::exists(root_ / ".local" / "state"));
    EXPECT_EQ(makeProgramFolder(root_ / "mine"), q(root_ / "mine") + " belongs to another user");
    EXPECT_EQ(programFolderProblem(root_ / "mine"), q(root_ / "mine") + " belongs to another user");
    EXPECT_EQ(makeProgramFolder(root_ / "open-to-me" / "logs"), q(root_ / "open-to-me") + " belongs to another user");
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
