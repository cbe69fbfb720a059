#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "orbenvaile/files/files.hpp"
#include "tree.hpp"

namespace orbenvaile::files {
namespace {

namespace fs = std::filesystem;
using OrbenvaileEngine::platform::TempFolder;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A hand-made archive of stored entries, so that names and attributes can be anything; ZIP64 end
// records once there are more entries than the plain record holds.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;
    bool bad_crc = false;
};
void put16(std::string& s, std::uint32_t v) { s.push_back(char(v & 0xFF)), s.push_back(char((v >> 8) & 0xFF)); }
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
void put64(std::string& s, std::uint64_t v) { put32(s, std::uint32_t(v)), put32(s, std::uint32_t(v >> 32)); }

void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
    std::string out, dir;
    for (const auto& e : entries) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))) ^
                         (e.bad_crc ? 1u : 0u);
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
        put32(out, crc), put32(out, std::uint32_t(e.data.size())), put32(out, std::uint32_t(e.data.size()));
        put16(out, std::uint32_t(e.name.size())), put16(out, 0);
        out += e.name + e.data;
        put32(dir, 0x02014b50), put16(dir, 0x0314), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put16(dir, 0x21), put32(dir, crc), put32(dir, std::uint32_t(e.data.size()));
        put32(dir, std::uint32_t(e.data.size())), put16(dir, std::uint32_t(e.name.size())), put16(dir, 0);
        put16(dir, 0), put16(dir, 0), put16(dir, 0), put32(dir, e.mode << 16), put32(dir, offset);
        dir += e.name;
    }
    const std::uint64_t dir_offset = out.size();
    out += dir;
    const bool zip64 = entries.size() >= 0xFFFF;
    if (zip64) {
        const std::uint64_t at = out.size();
        put32(out, 0x06064b50), put64(out, 44), put16(out, 45), put16(out, 45), put32(out, 0), put32(out, 0);
        put64(out, entries.size()), put64(out, entries.size()), put64(out, dir.size()), put64(out, dir_offset);
        put32(out, 0x07064b50), put32(out, 0), put64(out, at), put32(out, 1);
    }
    const std::uint32_t count = zip64 ? 0xFFFF : std::uint32_t(entries.size());
    put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, count), put16(out, count);
    put32(out, std::uint32_t(dir.size())), put32(out, std::uint32_t(dir_offset)), put16(out, 0);
    write(path, out);
}

struct ArchiveTest : ::testing::Test {
    TempFolder source{"orbenvaile-src"};
    TempFolder temp{"orbenvaile-tmp"};
    TempFolder downloads{"orbenvaile-dl"};
    std::string old_tmpdir;
    void SetUp() override {
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir = t;
        ::setenv("TMPDIR", temp.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }
    std::size_t downloads_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(downloads.path()), fs::directory_iterator()));
    }
};

TEST_F(ArchiveTest, FolderWithNestedFilesAndALinkArrivesIntact) {
    const fs::path photos = source.path() / "photos";
    fs::create_directories(photos / "2024" / "summer");
    std::mt19937 rng(7);
    std::string big(300'000, '\0');
    for (auto& c : big) c = static_cast<char>(rng());
    write(photos / "a.txt", "hello");
    write(photos / "2024" / "big.bin", big);
    write(photos / "2024" / "summer" / "empty", "");
    fs::create_symlink("../a.txt", photos / "2024" / "link");
    ::chmod((photos / "a.txt").c_str(), 0640);

    auto archive = make_folder_archive(photos.string());
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(fs::path(archive.value()).filename(), "photos.zip");
    const fs::path holder = fs::path(archive.value()).parent_path();
    EXPECT_TRUE(holder.filename().string().starts_with("orbenvaile-"));
    EXPECT_EQ(holder.filename().string().size(), 11u + 32u);
    EXPECT_EQ(fs::status(holder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(archive.value()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto listed = read_central_directory(archive.value());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed.value().front().name, "photos/");
    EXPECT_EQ(listed.value().size(), 7u);

    write(downloads.path() / "photos", "a file already named so");
    auto saved = unpack_folder(archive.value(), downloads.path().string());
    ASSERT_TRUE(saved) << saved.error().text();
    const fs::path out(saved.value());
    EXPECT_EQ(out.filename(), "photos 2");
    EXPECT_EQ(read(out / "a.txt"), "hello");
    EXPECT_EQ(read(out / "2024" / "big.bin"), big);
    EXPECT_EQ(read(out / "2024" / "summer" / "empty"), "");
    EXPECT_EQ(fs::read_symlink(out / "2024" / "link"), "../a.txt");
    EXPECT_EQ(fs::status(out / "a.txt").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(downloads_count(), 2u);  // no unpack folder is left

    discard_folder_archive(archive.value());
    EXPECT_FALSE(fs::exists(holder));
}

TEST_F(ArchiveTest, FolderWithoutNameIsRefused) {
    auto root = make_folder_archive("/");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "the folder has no name");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ArchiveTest, HostileArchivesAreRefusedAndLeaveNothing) {
    const std::string leaves = "the archive holds a path that leaves the folder";
    const std::string outside = "the folder holds a link that points outside it";
    const std::string unreadable = "the archive of the folder cannot be read";
    const std::string two = "the archive does not hold exactly one folder";
    const struct {
        const char* what;
        std::vector<RawEntry> entries;
        std::string text;
    } cases[] = {
        {"parent piece", {{"d/", "", 040755}, {"d/../x", "x"}}, leaves},
        {"leading ..", {{"../x", "x"}}, leaves},
        {"absolute", {{"/etc/x", "x"}}, leaves},
        {"through a link", {{"d/", "", 040755}, {"d/l", "/tmp", 0120777}, {"d/l/x", "x"}}, outside},
        {"absolute link", {{"d/", "", 040755}, {"d/l", "/etc/passwd", 0120777}}, outside},
        {"link climbing out", {{"d/", "", 040755}, {"d/l", "../../x", 0120777}}, outside},
        {"link down and up", {{"d/", "", 040755}, {"d/s/", "", 040755}, {"d/s/l", "a/../../b", 0120777}}, outside},
        {"NUL in a name", {{"d/", "", 040755}, {std::string("d/a\0b", 5), "x"}}, unreadable},
        {"control character", {{"d/", "", 040755}, {"d/a\nb", "x"}}, unreadable},
        {"two top folders", {{"a/", "", 040755}, {"b/", "", 040755}}, two},
        {"a top link", {{"l", "d", 0120777}}, two},
        // A file or link without a name would be the unpack folder itself.
        {"empty file name", {{"d/", "", 040755}, {"", "x"}}, "File exists"},
        {"file named by a dot", {{"d/", "", 040755}, {"./.", "x"}}, "File exists"},
        {"empty link name", {{"d/", "", 040755}, {"", "d", 0120777}}, "File exists"},
    };
    for (const auto& c : cases) {
        const fs::path archive = source.path() / "hostile.zip";
        write_raw_zip(archive, c.entries);
        auto r = unpack_folder(archive.string(), downloads.path().string());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.text) << c.what;
        EXPECT_EQ(downloads_count(), 0u) << c.what;
    }
    write(source.path() / "junk.zip", "not an archive at all, but long enough to search");
    auto junk = unpack_folder((source.path() / "junk.zip").string(), downloads.path().string());
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().text(), unreadable);
}

TEST_F(ArchiveTest, TooManyEntriesAreRefused) {
    std::vector<RawEntry> entries;
    entries.push_back({"d/", "", 040755});
    for (int i = 0; i < 200'000; ++i) entries.push_back({"d/" + std::to_string(i), ""});
    const fs::path archive = source.path() / "many.zip";
    write_raw_zip(archive, entries);
    auto listed = read_central_directory(archive.string());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed.value().size(), 200'001u);
    auto r = unpack_folder(archive.string(), downloads.path().string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the folder would not fit on the host");
    EXPECT_EQ(downloads_count(), 0u);
}

// One file `levels` folders deep. Each case runs in a child with the descriptor limit given (0:
// the one it inherits), where a crash or a leftover tree cannot hide.
TEST_F(ArchiveTest, DeepFoldersNeitherCrashNorStayBehind) {
    const struct {
        int levels;
        bool bad_crc;
        const char* outcome;
    } archives[] = {
        {30'000, false, "refused: File name too long"},
        {1'100, false, "unpacked"},
        {1'100, true, "refused: "},
    };
    const rlim_t limits[] = {1024, 0};
    for (const auto& a : archives) {
        std::string name;
        for (int i = 0; i < a.levels; ++i) name += "d/";
        const fs::path archive = source.path() / "deep.zip";
        write_raw_zip(archive, {{name + "f", "deep inside", 0100644, a.bad_crc}});
        for (const rlim_t limit : limits) {
            const std::string what = std::to_string(a.levels) + " levels, limit " + std::to_string(limit);
            const auto unpack_in_child = [&] {
                if (limit != 0) {
                    const rlimit lim{limit, limit};
                    ::setrlimit(RLIMIT_NOFILE, &lim);
                }
                auto r = unpack_folder(archive.string(), downloads.path().string());
                std::fprintf(stderr, "%s\n", r ? "unpacked" : ("refused: " + r.error().text()).c_str());
                std::_Exit(0);
            };
            EXPECT_EXIT(unpack_in_child(), ::testing::ExitedWithCode(0), a.outcome) << what;
            for (const auto& e : fs::directory_iterator(downloads.path())) {
                EXPECT_EQ(e.path().filename(), "d") << what;
                EXPECT_EQ(remove_tree(e.path().string()), 0) << what;
            }
            EXPECT_EQ(downloads_count(), 0u) << what;
        }
    }
}

TEST(Tree, WalksAndRemovesTreesDeeperThanDescriptorsAndPaths) {
    TempFolder top{"orbenvaile-tree"};
    const int levels = 600;  // more than the descriptors allowed below
    const std::string name(10, 'd');  // about 6,600 bytes of path: more than a path may name
    const int base = ::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    int dir = ::dup(base);
    ASSERT_EQ(::mkdirat(dir, "t", 0700), 0);
    for (int i = 0; i < levels; ++i) {
        const int next = ::openat(dir, i == 0 ? "t" : name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        ::close(dir);
        dir = next;
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0);
        ASSERT_EQ(::symlinkat("..", dir, "up"), 0);
    }
    ::close(dir);

    const rlimit lim{64, 64};
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::size_t folders = 0, links = 0, deepest = 0, left = 0;
    const int walked = walk_tree(
        base, "t",
        [&](const TreeEntry& e) {
            folders += S_ISDIR(e.st.st_mode);
            links += S_ISLNK(e.st.st_mode);
            deepest = std::max(deepest, e.names.size());
            return 0;
        },
        [&](const TreeEntry&) { return ++left, 0; });
    const int removed = remove_tree((top.path() / "t").string());
    ::setrlimit(RLIMIT_NOFILE, &old);
    ::close(base);
    EXPECT_EQ(walked, 0);
    EXPECT_EQ(folders, levels + 1u);
    EXPECT_EQ(links, std::size_t(levels));
    EXPECT_EQ(deepest, levels + 1u);
    EXPECT_EQ(left, folders + links);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(fs::is_empty(top.path()));
}

// The packer's library writes a count of 0xFFFF without ZIP64 records for 65,535 entries (a folder
// of 65,534 files); from 65,536 entries on it writes them. Both must read back. The archives are
// made by that library with stored entries, the same end records as the packer's. Each size is a
// case of its own: each makes and unpacks some 65,000 files.
struct SixteenBitEntryCount : ArchiveTest, ::testing::WithParamInterface<int> {};

TEST_P(SixteenBitEntryCount, FoldersAroundItUnpack) {
    const int files = GetParam();
    const fs::path archive = source.path() / "many.zip";
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    ASSERT_GE(zip_dir_add(za, "many/", ZIP_FL_ENC_UTF_8), 0);
    for (int i = 0; i < files; ++i) {
        const std::string name = "many/" + std::to_string(i);
        const zip_int64_t idx = zip_file_add(za, name.c_str(), zip_source_buffer(za, nullptr, 0, 0), 0);
        ASSERT_GE(idx, 0);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0);
    auto listed = read_central_directory(archive.string());
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed.value().size(), files + 1u);
    auto saved = unpack_folder(archive.string(), downloads.path().string());
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(std::distance(fs::directory_iterator(saved.value()), fs::directory_iterator()), files);
    EXPECT_EQ(remove_tree(saved.value()), 0);
    EXPECT_EQ(downloads_count(), 0u);
}
INSTANTIATE_TEST_SUITE_P(ArchiveTest, SixteenBitEntryCount, ::testing::Values(65'534, 65'535, 65'536));

// The same sizes from the viewer's own packer. Disabled in the suite: each file gets a deflate
// state of its own, whose large allocations cost minutes per folder under AddressSanitizer. Run it
// with --gtest_also_run_disabled_tests.
TEST_F(ArchiveTest, DISABLED_FoldersAroundTheSixteenBitEntryCountRoundTrip) {
    for (const int files : {65'534, 65'535, 65'536}) {
        SCOPED_TRACE(files);
        const fs::path folder = source.path() / "many";
        fs::create_directory(folder);
        for (int i = 0; i < files; ++i) {
            const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        auto archive = make_folder_archive(folder.string());
        ASSERT_TRUE(archive) << archive.error();
        auto listed = read_central_directory(archive.value());
        ASSERT_TRUE(listed) << listed.error().text();
        EXPECT_EQ(listed.value().size(), files + 1u);
        auto saved = unpack_folder(archive.value(), downloads.path().string());
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(std::distance(fs::directory_iterator(saved.value()), fs::directory_iterator()), files);
        EXPECT_EQ(remove_tree(saved.value()), 0);
        EXPECT_EQ(remove_tree(folder.string()), 0);
        discard_folder_archive(archive.value());
        EXPECT_EQ(downloads_count(), 0u);
    }
}

TEST_F(ArchiveTest, ArchivesOfOtherToolsUnpack) {
    const fs::path made = source.path() / "py.zip";
    const std::string script = "import zipfile\n"
                               "z = zipfile.ZipFile('" + made.string() + "', 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.writestr('top/', '')\n"
                               "z.writestr('top/sub/x.txt', 'x' * 100000)\n"
                               "z.writestr('top/y', 'why')\n"
                               "z.writestr('__MACOSX/junk', 'j')\n"
                               "z.close()\n";
    write(source.path() / "make.py", script);
    ASSERT_EQ(std::system(("python3 " + (source.path() / "make.py").string()).c_str()), 0);
    auto saved = unpack_folder(made.string(), downloads.path().string());
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(read(fs::path(saved.value()) / "sub" / "x.txt"), std::string(100000, 'x'));
    EXPECT_EQ(read(fs::path(saved.value()) / "y"), "why");
    EXPECT_EQ(downloads_count(), 1u);
}

}  // namespace
}  // namespace orbenvaile::files
