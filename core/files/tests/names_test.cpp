#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/files/files.hpp"

namespace orbenvaile::files {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(CleanFileName, Table) {
    const std::string long_stem(296, 'a');
    const struct {
        std::string in, out;
    } cases[] = {
        {".profile", "profile"},
        {"...", "File"},
        {"", "File"},
        {"a/b:c", "bc"},
        {"dir/", "dir"},
        {"\u00a0 x\tname\u3000 ", "xname"},  // the inner tab is a control character
        {"a\u200bb", "ab"},                   // format character
        {"ok\x01.txt", "ok.txt"},
        {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
        {std::string(250, 'b'), std::string(200, 'b')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_file_name(c.in), c.out) << c.in;
    }
    // Cutting never splits a character.
    const std::string cut = clean_file_name(std::string(199, 'c') + "\u00e9\u00e9");
    EXPECT_EQ(cut, std::string(199, 'c'));
}

TEST(SaveUnderFreeName, NumbersTakenNamesAndNeverReplaces) {
    OrbenvaileEngine::platform::TempFolder dir("orbenvaile-files");
    const auto folder = dir.path().string();
    write(dir.path() / "report.pdf", "old");
    write(dir.path() / "report 2.pdf", "old2");
    write(dir.path() / "notes", "n");
    write(dir.path() / "t1", "new");
    write(dir.path() / "t2", "new2");
    auto a = save_under_free_name((dir.path() / "t1").string(), folder, "report.pdf");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(fs::path(a.value()).filename(), "report 3.pdf");
    auto b = save_under_free_name((dir.path() / "t2").string(), folder, "notes");
    ASSERT_TRUE(b);
    EXPECT_EQ(fs::path(b.value()).filename(), "notes 2");
    std::ifstream in(dir.path() / "report.pdf");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
    EXPECT_FALSE(save_under_free_name((dir.path() / "t3").string(), folder, std::string("a\0b", 3)));
}

TEST(FreeSpaceAndQuarantine, ReadsTheVolumeAndMarksWhereAllowed) {
    OrbenvaileEngine::platform::TempFolder dir("orbenvaile-files");
    auto free = free_space(dir.path().string());
    ASSERT_TRUE(free);
    EXPECT_GT(free.value(), 0u);
    EXPECT_FALSE(free_space((dir.path() / "missing").string()));
    write(dir.path() / "f", "x");
    set_quarantine((dir.path() / "f").string());  // never fails, even where refused
    char value[64] = {};
    const auto n = ::lgetxattr((dir.path() / "f").c_str(), kQuarantineAttribute, value, sizeof value);
    if (n > 0) {
        const std::string v(value, static_cast<std::size_t>(n));
        EXPECT_TRUE(v.starts_with("0081;")) << v;
        EXPECT_TRUE(v.ends_with(";Orbenvaile;")) << v;
        EXPECT_EQ(v.size(), 5u + 8u + 12u);
    }
    EXPECT_EQ(random_hex_id().size(), 32u);
    EXPECT_NE(random_hex_id(), random_hex_id());
}

}  // namespace
}  // namespace orbenvaile::files
