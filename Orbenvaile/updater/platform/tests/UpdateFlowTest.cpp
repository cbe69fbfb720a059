// Whole update cycles against the stand-in feed over HTTPS on loopback: the wrapper, the
// machinery, the libcurl transfers and the installer on a temporary program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "ModelFixture.hpp"
#include "Orbenvaile/updater/AppUpdater.hpp"
#include "Orbenvaile/updater/platform/CurlUpdateFetcher.hpp"
#include "Orbenvaile/updater/platform/LinuxInstaller.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/UpdateFeedStandIn.hpp"

namespace Orbenvaile::updater::platform {
namespace {

// The updater's lines, apart from what the models around it write.
bool isUpdateLine(const std::string& m) {
    for (const char* start : {"update", "no update feed", "no call or screen session", "automatic update"})
        if (m.rfind(start, 0) == 0) return true;
    return false;
}

namespace fs = std::filesystem;
using testing_update_feed::Release;
using testing_update_feed::UpdateFeedStandIn;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An open descriptor of `p`, as the updater hands its download on.
struct OpenFile {
    explicit OpenFile(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

void write(const fs::path& p, const std::string& text, fs::perms perms) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// Answers every offer with "install"; records the rest.
class AnsweringPrompts final : public UpdatePrompts {
public:
    std::vector<std::string> shown;
    void offer(const UpdateItem& item, std::function<void(bool)> answer) override {
        shown.push_back("offer " + item.displayVersion);
        answer(true);
    }
    void elsewhere(const UpdateItem& item) override { shown.push_back("elsewhere " + item.page); }
    void finished(const UpdateError& error) override { shown.push_back("finished " + error.description); }
};

const Release kRelease{"100000", "9.9",
                       {{"bin/orbenvaile", {"#!/bin/sh\necho new\n", 0755}}, {"share/readme.txt", {"new", 0644}}}};

class UpdateFlowTest : public Orbenvaile::testing::ModelTest {
protected:
    OrbenvaileEngine::platform::TempFolder temp{"orbenvaile-update-flow"};
    UpdateFeedStandIn feed;
    dispatch::SerialExecutor worker{dispatch::QueueName::fromLabel("orbenvaile.update-test")};
    OrbenvaileEngine::platform::UserDefaults updaterDefaults;
    AnsweringPrompts prompts;
    std::unique_ptr<CurlUpdateFetcher> fetcher;
    std::unique_ptr<LinuxInstaller> installer;
    std::vector<fs::path> relaunched;
    fs::path root;
    fs::path program;

    void SetUp() override {
        root = temp.path() / "Orbenvaile";
        program = root / "bin" / "orbenvaile";
        write(program, "#!/bin/sh\necho old\n", fs::perms::owner_all);
        fetcher = std::make_unique<CurlUpdateFetcher>(CurlUpdateFetcher::Options{30, 10, feed.caPem()});
        feed.signAt(1, testing_update_feed::isoDate(clock.wallMs()));
        feed.publish(kRelease);
    }
    void TearDown() override {
        worker.runSync([] {});
        ModelTest::TearDown();
    }

    std::unique_ptr<AppUpdater> startUpdater(const fs::path& programPath, std::string current = "57") {
        installer = std::make_unique<LinuxInstaller>(LinuxInstaller::Options{
            programPath, temp.path() / "downloads", std::nullopt,
            [this](const fs::path& p) { relaunched.push_back(p); }});
        auto u = std::make_unique<AppUpdater>(
            UpdateBuildValues{feed.feedAddress(), feed.publicKey()},
            [this, current](const UpdateBuildValues& v) -> std::unique_ptr<UpdateFramework> {
                return std::make_unique<Updater>(
                    Updater::Config{*v.feedAddress, *v.publicKey, current},
                    Updater::Ports{*fetcher, *installer, prompts, updaterDefaults, *main, worker, clock, log});
            },
            *main, log);
        u->start(app);
        run();
        return u;
    }

    // Runs the main executor's work until a check has ended (bounded).
    void awaitCycle(AppUpdater& u) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            run();
            if (u.canCheck.get()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        FAIL() << "the update check did not end";
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            if (isUpdateLine(l.message)) out.push_back(l.message);
        return out;
    }
};

void setCall(AppModel& m, CallPhase phase) {
    CallSnapshot s;
    if (phase != CallPhase::idle) s.id = "c1";
    s.phase = phase;
    m.call.setSnapshot(s);
}

TEST_F(UpdateFlowTest, ChecksEndAsTheFeedAndTheArchiveAllow) {
    struct Row {
        const char* what;
        bool badSignature = false;
        bool wrongArchive = false;
        bool duringCall = false;
        bool systemCopy = false;
        bool installed = false;
        int archiveRequests = 0;
        std::vector<std::string> logged;
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {.what = "a valid update",
         .installed = true,
         .archiveRequests = 1,
         .logged = {"update found: 9.9 (100000)", "update 9.9 downloaded"},
         .shown = {"offer 9.9"}},
        {.what = "a feed signed by another key",
         .badSignature = true,
         .logged = {"update feed: its signature does not verify",
                    "update check: The update feed's signature does not verify."},
         .shown = {"finished The update feed's signature does not verify."}},
        {.what = "an archive that does not verify",
         .wrongArchive = true,
         .archiveRequests = 1,
         .logged = {"update found: 9.9 (100000)", "update check: The downloaded update does not verify."},
         .shown = {"offer 9.9", "finished The downloaded update does not verify."}},
        {.what = "an update downloaded during a call",
         .duringCall = true,
         .installed = true,
         .archiveRequests = 1,
         .logged = {"update found: 9.9 (100000)", "update 9.9 downloaded",
                    "update ready: it is installed when the call or screen session ends",
                    "no call or screen session any more: installing the update"},
         .shown = {"offer 9.9"}},
        {.what = "a copy installed for the whole system",
         .systemCopy = true,
         .logged = {"update found: 9.9 (100000)"},
         .shown = {"elsewhere " + feed.base() + "/releases/9.9"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        write(program, "#!/bin/sh\necho old\n", fs::perms::owner_all);
        const int before = feed.hits("/archive/orbenvaile-100000.zip");
        feed.signWithAnotherKey(row.badSignature);
        feed.serveWrongArchive(row.wrongArchive);
        prompts.shown.clear();
        relaunched.clear();
        makeApp();
        auto u = startUpdater(row.systemCopy ? fs::path("/usr/bin/orbenvaile") : program);
        log.clear();
        if (row.duringCall) setCall(*app, CallPhase::connected);

        u->checkForUpdates();
        awaitCycle(*u);
        if (row.duringCall) {
            // Downloaded and unpacked beside the program, but nothing is swapped in or relaunched.
            EXPECT_TRUE(fs::exists(installer->stagingFolder() / "bin" / "orbenvaile"));
            EXPECT_EQ(read(program), "#!/bin/sh\necho old\n");
            EXPECT_TRUE(relaunched.empty());
            clock.advance(idleTick * 2);
            EXPECT_TRUE(relaunched.empty());
            setCall(*app, CallPhase::idle);
            clock.advance(idleTick);
        }

        EXPECT_EQ(messages(), row.logged);
        EXPECT_EQ(prompts.shown, row.shown);
        EXPECT_EQ(feed.hits("/archive/orbenvaile-100000.zip") - before, row.archiveRequests);
        EXPECT_EQ(read(program), row.installed ? "#!/bin/sh\necho new\n" : "#!/bin/sh\necho old\n");
        EXPECT_EQ(relaunched, row.installed ? std::vector<fs::path>{program} : std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(installer->stagingFolder()));
        if (row.installed) {
            EXPECT_EQ(read(root / "share" / "readme.txt"), "new");
            EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        }
        const fs::path downloads = temp.path() / "downloads";
        EXPECT_TRUE(!fs::exists(downloads) || fs::is_empty(downloads)) << "downloads are removed after use";
        u.reset();
        app.reset();
        run();
    }
}

TEST_F(UpdateFlowTest, NoNewerVersionEndsQuietlyAndRecordsTheCheck) {
    makeApp();
    auto u = startUpdater(program, "100001");  // newer than anything in the feed
    ASSERT_FALSE(u->lastCheck.get());
    log.clear();
    u->checkForUpdates();
    awaitCycle(*u);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"finished You’re up to date."});
    EXPECT_EQ(u->lastCheck.get(), std::optional<std::int64_t>(clock.wallMs()));
    EXPECT_EQ(feed.hits("/archive/orbenvaile-100000.zip"), 0);
    EXPECT_EQ(read(program), "#!/bin/sh\necho old\n");
}

TEST_F(UpdateFlowTest, AnOlderOrOutOfDateFeedIsRefusedWithItsReasonInTheLog) {
    using testing_update_feed::isoDate;
    constexpr std::int64_t dayMs = 24 * 3600 * 1000;
    feed.signAt(4, isoDate(clock.wallMs()));
    const std::string replayed = feed.currentFeed();
    feed.signAt(5, isoDate(clock.wallMs()));
    makeApp();
    auto u = startUpdater(program, "100001");  // up to date: each check ends at the feed
    const auto check = [&] {
        log.clear();
        prompts.shown.clear();
        u->checkForUpdates();
        awaitCycle(*u);
    };

    check();
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"finished You’re up to date."});
    EXPECT_EQ(updaterDefaults.number(Updater::kFeedSequenceKey), std::optional<double>(5));
    const auto lastCheck = u->lastCheck.get();
    clock.advance(1'000'000);

    // The feed before it, validly signed, served again.
    feed.serveInstead(replayed);
    check();
    const std::string older = "The update feed is older than one already read (sequence 4 after 5).";
    EXPECT_EQ(messages(), std::vector<std::string>{"update check: " + older});
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"finished " + older});

    // A newer sequence, but signed more than 30 days ago.
    feed.serveInstead(std::nullopt);
    const std::string stale = isoDate(clock.wallMs() - 31 * dayMs);
    feed.signAt(6, stale);
    check();
    const std::string outOfDate = "The update feed is out of date: it was signed " + stale + ", more than 30 days ago.";
    EXPECT_EQ(messages(), std::vector<std::string>{"update check: " + outOfDate});
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"finished " + outOfDate});

    EXPECT_EQ(feed.hits("/feed"), 3);
    EXPECT_EQ(updaterDefaults.number(Updater::kFeedSequenceKey), std::optional<double>(5));
    EXPECT_EQ(u->lastCheck.get(), lastCheck);  // a refused feed is no completed check
}

TEST_F(UpdateFlowTest, ArchiveEntriesThatWouldLandOutsideOrAreNotPlainFilesAreRefused) {
    struct Row {
        const char* name;
        unsigned mode;
    };
    const Row rows[] = {
        {"../escaped", 0644}, {"/escaped", 0644}, {"bin/../../escaped", 0644}, {"./bin/x", 0644},
        {"bin/link", 0120777},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string zip = testing_update_feed::makeZip(
            {{"bin/orbenvaile", {"new", 0755}}, {row.name, {"bad", row.mode}}});
        const fs::path archive = temp.path() / "bad.zip";
        std::ofstream(archive, std::ios::binary) << zip;
        const fs::path into = temp.path() / "inner" / "unpacked";
        EXPECT_TRUE(unpackZip(OpenFile(archive).fd, into).has_value());
        EXPECT_FALSE(fs::exists(temp.path() / "inner" / "escaped"));
        EXPECT_FALSE(fs::exists(temp.path() / "escaped"));
    }
    // The program must be in it, where the running one is.
    installer = std::make_unique<LinuxInstaller>(
        LinuxInstaller::Options{program, temp.path() / "downloads", std::nullopt, {}});
    // Elsewhere, as a folder, or not executable, it is not the program.
    const std::map<std::string, testing_update_feed::ArchiveFile> elsewhere[] = {
        {{"orbenvaile", {"new", 0755}}},
        {{"bin/orbenvaile/", {"", 040755}}, {"bin/orbenvaile/inner", {"new", 0755}}},
        {{"bin/orbenvaile", {"new", 0644}}},
    };
    const fs::path archive = temp.path() / "other.zip";
    for (const auto& files : elsewhere) {
        SCOPED_TRACE(files.begin()->first);
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << testing_update_feed::makeZip(files);
        EXPECT_EQ(installer->stage(OpenFile(archive).fd),
                  std::optional<std::string>("the archive does not hold the program"));
        EXPECT_FALSE(fs::exists(installer->stagingFolder()));
    }
    EXPECT_EQ(installer->swap(), std::optional<std::string>("no unpacked version to install"));
    EXPECT_EQ(read(program), "#!/bin/sh\necho old\n");
}

TEST_F(UpdateFlowTest, OnlyAFolderOfTheProgramsOwnIsReplacedInPlace) {
    const auto inPlace = [](const fs::path& program, std::optional<fs::path> home = std::nullopt) {
        return LinuxInstaller(LinuxInstaller::Options{program, "/tmp", std::move(home), {}}).installsInPlace();
    };
    EXPECT_TRUE(inPlace(program));
    EXPECT_TRUE(inPlace(root / "orbenvaile"));  // a folder without bin/
    EXPECT_FALSE(inPlace("/usr/bin/orbenvaile"));
    EXPECT_FALSE(inPlace("/usr/local/bin/orbenvaile"));
    EXPECT_FALSE(inPlace("/opt/orbenvaile/bin/orbenvaile"));  // not the person's
    EXPECT_FALSE(inPlace(temp.path() / "bin" / "orbenvaile", temp.path()));  // the home folder itself
    EXPECT_FALSE(inPlace(temp.path() / ".local" / "bin" / "orbenvaile", temp.path()));
}

}  // namespace
}  // namespace Orbenvaile::updater::platform

namespace Orbenvaile::updater::platform {
namespace {

TEST(RelaunchAtExitTest, TheNewProgramStartsOnceThisOneHasExited) {
    OrbenvaileEngine::platform::TempFolder temp("orbenvaile-relaunch");
    const fs::path mark = temp.path() / "relaunched";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        relaunchAtExit("/bin/sh", {"-c", "echo \"$0 $1\" > \"$2\"", "given", "again", mark.string()});
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(mark), "given again\n");
}

}  // namespace
}  // namespace Orbenvaile::updater::platform
