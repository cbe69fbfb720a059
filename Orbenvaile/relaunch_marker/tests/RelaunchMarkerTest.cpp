#include "Orbenvaile/RelaunchMarker.hpp"

#include "OrbenvaileEngine/platform/TempFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace Orbenvaile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundle = "com.quellmark.orbenvaile";

class RelaunchMarkerTest : public ::testing::Test {
protected:

    fs::path file() const { return root_ / "orbenvaile" / "Relaunch" / ("running-" + std::string(kBundle)); }
    void writeRaw(const std::string& bytes) const {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string readRaw() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    RelaunchMarker marker() const { return RelaunchMarker(root_ / "orbenvaile"); }

    OrbenvaileEngine::platform::TempFolder temp_{"relaunch-marker"};
    const fs::path root_ = temp_.path();
};

TEST(RelaunchMarkerContainer, FollowsTheStateFolderRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/state", "/home/a", fs::path("/state/orbenvaile")},
        {nullptr, "/home/a", fs::path("/home/a/.local/state/orbenvaile")},
        {"", "/home/a", fs::path("/home/a/.local/state/orbenvaile")},
        {"state", "/home/a", fs::path("/home/a/.local/state/orbenvaile")},
        {"/state", nullptr, fs::path("/state/orbenvaile")},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelaunchMarker::containerFor(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
    EXPECT_EQ(RelaunchMarker(fs::path("/state/orbenvaile")).url(kBundle),
              fs::path("/state/orbenvaile/Relaunch/running-com.quellmark.orbenvaile"));
}

TEST(RelaunchMarkerParse, AcceptsOnlyAPlainSignedDecimalInRange) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"812", 812},
        {"-5", -5},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"812\n", std::nullopt},
        {" 812", std::nullopt},
        {"812 ", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"+-1", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
        {std::string("8\0" "12", 4), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RelaunchMarker::parse(c.text), c.expected) << "'" << c.text << "'";
}

TEST_F(RelaunchMarkerTest, WritesExactlyTheDigitsInAPrivateFolder) {
    marker().write(kBundle, 812);
    EXPECT_EQ(readRaw(), "812");
    EXPECT_EQ(marker().read(kBundle), 812);
    struct stat info{};
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    marker().write(kBundle, -5);
    EXPECT_EQ(readRaw(), "-5");
    EXPECT_EQ(marker().read("another.bundle"), std::nullopt);
}

TEST_F(RelaunchMarkerTest, ReadsFilesByTheParseRule) {
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"812", 812}, {"812\n", std::nullopt}, {" 812", std::nullopt}, {"-5", -5},
        {"+7", 7},    {"2147483648", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) {
        writeRaw(bytes);
        EXPECT_EQ(marker().read(kBundle), expected) << "'" << bytes << "'";
    }
    fs::remove(file());
    EXPECT_EQ(marker().read(kBundle), std::nullopt);
    fs::create_directories(file());  // a folder in the file's place cannot be read
    EXPECT_EQ(marker().read(kBundle), std::nullopt);
}

TEST_F(RelaunchMarkerTest, RemoveDeletesOnlyItsOwnId) {
    marker().remove(kBundle, 812);  // no file: nothing happens
    EXPECT_FALSE(fs::exists(file().parent_path()));

    marker().write(kBundle, 813);
    marker().remove(kBundle, 812);
    EXPECT_EQ(readRaw(), "813");

    marker().write(kBundle, 812);
    marker().remove(kBundle, 812);
    EXPECT_FALSE(fs::exists(file()));

    writeRaw("812\n");  // not a plain id: left in place
    marker().remove(kBundle, 812);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(RelaunchMarkerTest, WithoutAContainerNothingHappens) {
    const RelaunchMarker none(std::nullopt);
    const fs::path before = fs::current_path();
    fs::current_path(root_);  // a relative path would land here
    EXPECT_EQ(none.folder(), std::nullopt);
    EXPECT_EQ(none.url(kBundle), std::nullopt);
    none.write(kBundle, 812);
    EXPECT_EQ(none.read(kBundle), std::nullopt);
    none.remove(kBundle, 812);
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(RelaunchMarkerTest, WriteFailureIsIgnored) {
    std::ofstream(root_ / "orbenvaile") << "a file where the container belongs";
    marker().write(kBundle, 812);
    EXPECT_EQ(marker().read(kBundle), std::nullopt);
}

}  // namespace
}  // namespace Orbenvaile
