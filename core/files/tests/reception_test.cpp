#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/files/files.hpp"
#include "orbenvaile/files/reception.hpp"

namespace orbenvaile::files {
namespace {

namespace fs = std::filesystem;
using OrbenvaileEngine::platform::TempFolder;

wire::FileChunk start(std::uint32_t id, std::string name, std::uint64_t size, std::string data = {},
                      bool unpack = false) {
    wire::FileChunk c;
    c.id = id;
    c.name = std::move(name);
    c.size = size;
    if (unpack) c.unpack = true;
    c.data.assign(data.begin(), data.end());
    return c;
}
wire::FileChunk more(std::uint32_t id, std::string data) {
    wire::FileChunk c;
    c.id = id;
    c.data.assign(data.begin(), data.end());
    return c;
}
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ReceptionTest : ::testing::Test {
    TempFolder dl{"orbenvaile-dl"};
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dl.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ReceptionTest, ChunksAreAnsweredAndTheFileIsSavedUnderACleanName) {
    IncomingFiles in(dl.path().string());
    auto a = in.receive(start(1, "../.report:1.txt", 6, "abc"));
    ASSERT_TRUE(a.answer);
    EXPECT_EQ(a.answer->ack, (wire::FileAck{1, 3, std::nullopt, std::nullopt}));
    ASSERT_EQ(listing().size(), 1u);
    EXPECT_TRUE(listing()[0].starts_with(".orbenvaile-") && listing()[0].ends_with(".part"));
    auto b = in.receive(more(1, "def"));
    ASSERT_TRUE(b.answer);
    EXPECT_EQ(b.answer->ack, (wire::FileAck{1, 6, std::string("report1.txt"), std::nullopt}));
    EXPECT_EQ(read(dl.path() / "report1.txt"), "abcdef");
    EXPECT_EQ(listing(), std::vector<std::string>{"report1.txt"});

    auto empty = in.receive(start(2, "empty", 0));
    ASSERT_TRUE(empty.answer);
    EXPECT_EQ(empty.answer->ack.saved_as, "empty");
}

// A host whose person has no download folder yet (or removed it) makes it for the first file; a
// folder that cannot be made says why.
TEST_F(ReceptionTest, AMissingDownloadFolderIsMade) {
    const fs::path folder = dl.path() / "home" / "Downloads";
    IncomingFiles in(folder.string());
    auto a = in.receive(start(1, "notes.txt", 3, "abc"));
    ASSERT_TRUE(a.answer);
    EXPECT_EQ(a.answer->ack, (wire::FileAck{1, 3, std::string("notes.txt"), std::nullopt}));
    EXPECT_EQ(read(folder / "notes.txt"), "abc");

    std::ofstream(dl.path() / "plain") << "a file where the folder should be";
    IncomingFiles blocked((dl.path() / "plain" / "Downloads").string());
    const auto refused = blocked.receive(start(1, "notes.txt", 3, "abc"));
    ASSERT_TRUE(refused.answer);
    ASSERT_TRUE(refused.answer->ack.error);
    EXPECT_TRUE(refused.answer->ack.error->starts_with("the host cannot make its download folder: "))
        << *refused.answer->ack.error;
}

TEST_F(ReceptionTest, FreeSpaceRule) {
    IncomingFiles in(dl.path().string(), [](const std::string&) -> Result<std::uint64_t, std::string> {
        return std::uint64_t{1'000'000'100};
    });
    EXPECT_FALSE(in.receive(start(1, "a", 99, "x")).answer->ack.error);
    auto refused = in.receive(start(2, "b", 100, "x"));
    EXPECT_EQ(refused.answer->ack.error, "not enough free space on the host");
    // The chunks of a refused file that were already on their way.
    EXPECT_EQ(in.receive(more(2, "y")).answer->ack.error, "the host lost track of this file");
    EXPECT_TRUE(listing().empty());  // the first file's part went with the new start

    IncomingFiles small(dl.path().string(), [](const std::string&) -> Result<std::uint64_t, std::string> {
        return std::uint64_t{5};
    });
    EXPECT_EQ(small.receive(start(1, "a", 0)).answer->ack.error, "not enough free space on the host");
}

TEST_F(ReceptionTest, ErrorsRemoveThePartFile) {
    IncomingFiles in(dl.path().string());
    EXPECT_EQ(in.receive(start(1, "a", 2, "abc")).answer->ack.error, "more data than the file's size");
    EXPECT_TRUE(listing().empty());
    (void)in.receive(start(2, "b", 10, "abc"));
    EXPECT_EQ(in.receive(more(9, "x")).answer->ack.error, "the host lost track of this file");
    auto cancelled = in.receive([] {
        wire::FileChunk c;
        c.id = 2;
        c.cancel = true;
        return c;
    }());
    EXPECT_EQ(cancelled.answer->ack, (wire::FileAck{2, 0, std::nullopt, std::string("cancelled")}));
    EXPECT_TRUE(listing().empty());
    EXPECT_FALSE(in.receiving());
}

TEST_F(ReceptionTest, FolderGoesToAnUnpackJob) {
    TempFolder src{"orbenvaile-src"};
    fs::create_directories(src.path() / "docs" / "inner");
    std::ofstream(src.path() / "docs" / "inner" / "x") << "deep";
    auto archive = make_folder_archive((src.path() / "docs").string());
    ASSERT_TRUE(archive) << archive.error();
    const std::string bytes = read(archive.value());

    IncomingFiles in(dl.path().string());
    auto r = in.receive(start(1, "docs.zip", bytes.size(), bytes, true));
    EXPECT_FALSE(r.answer);
    ASSERT_TRUE(r.job);
    // While it unpacks, another folder waits but a plain file is taken.
    EXPECT_EQ(in.receive(start(2, "more.zip", 1, "", true)).answer->ack.error,
              "the host is still unpacking the last folder");
    EXPECT_EQ(in.receive(start(3, "plain", 1, "p")).answer->ack.saved_as, "plain");
    const FileOutcome out = run_unpack_job(*r.job);
    EXPECT_EQ(out.ack, (wire::FileAck{1, bytes.size(), std::string("docs"), std::nullopt}));
    EXPECT_EQ(read(dl.path() / "docs" / "inner" / "x"), "deep");
    EXPECT_EQ(listing(), (std::vector<std::string>{"docs", "plain"}));
    EXPECT_FALSE(r.job->unpacking->load());
    discard_folder_archive(archive.value());

    // A broken archive fails with the unpack text and leaves nothing.
    auto bad = in.receive(start(4, "bad.zip", 3, "zip", true));
    const FileOutcome failed = run_unpack_job(*bad.job);
    EXPECT_EQ(failed.ack.error, "the host could not unpack the folder: the archive of the folder cannot be read");
    EXPECT_EQ(listing(), (std::vector<std::string>{"docs", "plain"}));
}

}  // namespace
}  // namespace orbenvaile::files
