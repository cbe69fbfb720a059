#include "Orbenvaile/LiveLog/LiveLog.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dispatch/ManualClock.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace Orbenvaile {
namespace {

namespace fs = std::filesystem;

const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class LiveLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        char tmpl[] = "/tmp/livelog-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        folder_ = root_ / "state" / "orbenvaile" / "logs";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::unique_ptr<LiveLog> makeLog() {
        return std::make_unique<LiveLog>(folder_,
                                         std::make_unique<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.log")),
                                         clock_, [this](int priority, LiveLog::Visibility visibility, std::string_view text) {
                                             std::lock_guard lock(mutex_);
                                             mirrored_.emplace_back(priority, std::string(text));
                                             visibilities_.push_back(visibility);
                                         });
    }
    std::vector<std::pair<int, std::string>> mirrored() {
        std::lock_guard lock(mutex_);
        return mirrored_;
    }

    fs::path root_;
    fs::path folder_;
    dispatch::ManualClock clock_{1'000'000, 1'741'064'767'890};  // 2025-03-04T05:06:07.890Z
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> mirrored_;
    std::vector<LiveLog::Visibility> visibilities_;
};

TEST(LiveLogLine, CleaningTable) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string thousand(1000, 'x');
    const Case cases[] = {
        {"tab, CR and LF become spaces", "a\tb\rc\nd", "a b c d"},
        {"format characters become spaces", "a\xE2\x80\xAE" "b", "a b"},
        {"1000 characters kept whole", thousand, thousand},
        {"1001 characters cut with an ellipsis", thousand + "y", thousand + "\xE2\x80\xA6"},
        {"a flag at the cut stays whole", std::string(999, 'x') + flag + "y",
         std::string(999, 'x') + flag + "\xE2\x80\xA6"},
        {"a flag as the 1000th character is not cut", std::string(999, 'x') + flag, std::string(999, 'x') + flag},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveLog::cleanLine(c.text), c.expected) << c.name;
}

TEST(LiveLogLine, TimeStampInLocalZone) {
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ(LiveLog::timeStamp(1'741'064'767'890), "2025-03-04T06:06:07.890+01:00");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(LiveLog::timeStamp(1'741'064'767'890), "2025-03-04T05:06:07.890+00:00");
}

TEST_F(LiveLogTest, WritesOneLinePerCallAndMirrorsEach) {
    auto log = makeLog();
    log->write("before the file");
    log->open("orbenvaile");
    log->write("one\ttwo\nthree");
    log->write("four");
    log->flush();
    EXPECT_EQ(readAll(folder_ / "orbenvaile.log"),
              "2025-03-04T05:06:07.890+00:00 one two three\n2025-03-04T05:06:07.890+00:00 four\n");
    const auto lines = mirrored();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(6, std::string("before the file")));
    EXPECT_EQ(lines[1].second, "one two three");
}

// The application gives the shared log its system-log mirror at start-up: later lines go there only.
TEST_F(LiveLogTest, AMirrorGivenLaterTakesTheFollowingLines) {
    auto log = makeLog();
    log->write("first");
    std::vector<std::pair<int, std::string>> system;
    log->setMirror([&system](int priority, LiveLog::Visibility, std::string_view text) {
        system.emplace_back(priority, std::string(text));
    });
    log->write("second");
    log->flush();
    EXPECT_EQ(mirrored(), (std::vector<std::pair<int, std::string>>{{6, "first"}}));
    EXPECT_EQ(system, (std::vector<std::pair<int, std::string>>{{6, "second"}}));
    log->setMirror(nullptr);
    log->write("third");
    EXPECT_EQ(system.size(), 1u);
}

TEST_F(LiveLogTest, ThreeStartsLeaveTwoFilesAndANamedInstanceStandsApart) {
    for (const char* run : {"first", "second", "third"}) {
        auto log = makeLog();
        log->open("orbenvaile");
        log->open("orbenvaile");  // a second open does nothing
        log->write(run);
    }
    auto named = makeLog();
    named->open("orbenvaile-work");
    named->write("named");
    named->flush();

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"orbenvaile.log", "orbenvaile.1.log", "orbenvaile-work.log"}));
    EXPECT_NE(readAll(folder_ / "orbenvaile.log").find(" third\n"), std::string::npos);
    EXPECT_NE(readAll(folder_ / "orbenvaile.1.log").find(" second\n"), std::string::npos);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ / "orbenvaile.log"), 0600u);
    EXPECT_EQ(modeOf(folder_ / "orbenvaile-work.log"), 0600u);
}

TEST_F(LiveLogTest, LooseFolderSetBackTo0700AndNewFileEmpty) {
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    auto log = makeLog();
    log->open("orbenvaile");
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(fs::file_size(folder_ / "orbenvaile.log"), 0u);
}

TEST_F(LiveLogTest, FolderThatCannotBeMadeLeavesOnlyTheMirror) {
    fs::create_directories(folder_.parent_path());
    std::ofstream(folder_) << "a file in the way";
    auto log = makeLog();
    log->open("orbenvaile");
    log->write("still mirrored");
    log->flush();
    EXPECT_FALSE(log->path());
    const auto lines = mirrored();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 3);
    EXPECT_EQ(lines[0].second.rfind("log file: ", 0), 0u);
    EXPECT_EQ(lines[1].second, "still mirrored");
    // The log's own trouble names no one and stays readable; a written line may name a peer.
    EXPECT_EQ(visibilities_, (std::vector{LiveLog::Visibility::publicText, LiveLog::Visibility::privateText}));
}

// With no $HOME and no XDG folder, the log once went under /tmp, where another user can make the
// folder first and plant links in it. The home comes from the password database instead.
TEST(LiveLogFolder, WithoutHomeOrStateFolderTheLogStaysInThePersonsHome) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        ::unsetenv(name);
    }
    const fs::path folder = LiveLog::defaultFolder();
    for (const auto& s : saved)
        if (s.value) ::setenv(s.name, s.value->c_str(), 1);

    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(folder, fs::path(entry->pw_dir) / ".local" / "state" / "orbenvaile" / "logs");
    EXPECT_NE(folder.string().rfind(fs::temp_directory_path().string(), 0), 0u);
}

TEST_F(LiveLogTest, AFolderAnotherUserMadeFirstIsRefusedAndNothingIsWrittenInIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
    const fs::path victim = root_ / "victim.txt";
    std::ofstream(victim) << "the person's own file";
    fs::create_directories(folder_);
    fs::create_symlink(victim, folder_ / "orbenvaile.log");
    for (const fs::path& planted : {root_ / "state", root_ / "state" / "orbenvaile", folder_}) {
        ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
        ::chmod(planted.c_str(), 0777);
    }
    auto log = makeLog();
    log->open("orbenvaile");
    log->write("a line");
    log->flush();
    EXPECT_FALSE(log->path());
    EXPECT_EQ(readAll(victim), "the person's own file");
    EXPECT_TRUE(fs::is_symlink(folder_ / "orbenvaile.log"));
    EXPECT_FALSE(fs::exists(folder_ / "orbenvaile.1.log"));
    const auto lines = mirrored();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::make_pair(3, "log file: \"" + (root_ / "state").string() + "\" belongs to another user"));
}

// Standard error is read by whoever runs the program and lands in the journal: it carries the
// private marking, never the line itself.
TEST_F(LiveLogTest, TheStandardErrorCopyKeepsPrivateLinesPrivate) {
    testing::internal::CaptureStderr();
    LiveLog::stderrMirror(6, LiveLog::Visibility::privateText, "viewer Ann Example connected from /home/ann");
    LiveLog::stderrMirror(3, LiveLog::Visibility::publicText, "log file: Permission denied");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "<6><private>\n<3>log file: Permission denied\n");
}

// The cap applies to what was written before a line: at 4,194,303 bytes one more line goes in,
// at 4,194,304 none does.
TEST_F(LiveLogTest, SizeCapTable) {
    for (std::int64_t before : {LiveLog::sizeCap - 1, LiveLog::sizeCap}) {
        auto log = makeLog();
        log->open("cap");
        log->write("");
        log->flush();
        const std::int64_t overhead = static_cast<std::int64_t>(fs::file_size(folder_ / "cap.log"));
        std::int64_t written = overhead;
        const std::string full(LiveLog::maxCharacters, 'x');
        while (before - written > (overhead + static_cast<std::int64_t>(full.size())) * 2) {
            log->write(full);
            written += overhead + static_cast<std::int64_t>(full.size());
        }
        // Two lines close the gap exactly.
        const std::int64_t gap = before - written;
        const std::int64_t first = gap / 2 - overhead;
        log->write(std::string(static_cast<std::size_t>(first), 'y'));
        log->write(std::string(static_cast<std::size_t>(gap - (first + overhead) - overhead), 'z'));
        log->flush();
        ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(folder_ / "cap.log")), before);
        log->write("last");
        log->write("past the cap");
        log->flush();
        const auto size = static_cast<std::int64_t>(fs::file_size(folder_ / "cap.log"));
        if (before < LiveLog::sizeCap) {
            EXPECT_EQ(size, before + overhead + 4) << "one more line at " << before;
        } else {
            EXPECT_EQ(size, before) << "no line at " << before;
        }
        EXPECT_EQ(mirrored().back().second, "past the cap");
    }
}

}  // namespace
}  // namespace Orbenvaile
