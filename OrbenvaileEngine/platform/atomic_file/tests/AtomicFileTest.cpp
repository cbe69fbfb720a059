#include "OrbenvaileEngine/platform/AtomicFile.hpp"

#include "OrbenvaileEngine/platform/TempFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace OrbenvaileEngine::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:

    static unsigned mode(const fs::path& path) {
        struct stat info{};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder temp_{"atomic-file"};
    const fs::path root_ = temp_.path();
};

TEST_F(AtomicFileTest, MakesEveryMissingFolderPrivateAndLeavesExistingOnes) {
    ::chmod(root_.c_str(), 0755);
    const fs::path deep = root_ / "a" / "b" / "c";
    ASSERT_TRUE(makePrivateFolders(deep));
    EXPECT_EQ(mode(root_ / "a"), 0700u);
    EXPECT_EQ(mode(deep), 0700u);
    EXPECT_EQ(mode(root_), 0755u);
    EXPECT_TRUE(makePrivateFolders(deep));  // already there

    std::ofstream(root_ / "file") << "x";
    EXPECT_FALSE(makePrivateFolders(root_ / "file"));
    EXPECT_FALSE(makePrivateFolders(root_ / "file" / "below"));
}

TEST_F(AtomicFileTest, ReplacesWholeFileAndLeavesNothingElse) {
    const fs::path file = root_ / "state";
    ASSERT_TRUE(replaceFileAtomically(file, "first, longer text"));
    ASSERT_TRUE(replaceFileAtomically(file, "812"));
    EXPECT_EQ(contents(file), "812");
    EXPECT_EQ(mode(file), 0600u);
    ASSERT_TRUE(replaceFileAtomically(file, ""));
    EXPECT_EQ(contents(file), "");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndNoTemporaryFile) {
    EXPECT_FALSE(replaceFileAtomically(root_ / "missing-folder" / "state", "1"));
    const fs::path inTheWay = root_ / "folder";
    fs::create_directories(inTheWay / "child");  // renaming a file over a non-empty folder fails
    EXPECT_FALSE(replaceFileAtomically(inTheWay, "1"));
    EXPECT_TRUE(fs::is_directory(inTheWay / "child"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
