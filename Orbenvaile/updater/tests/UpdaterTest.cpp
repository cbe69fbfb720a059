// The machinery on a manual clock: every transfer and unpacking is scripted and runs when the
// clock runs, so schedules and answers are exact.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Orbenvaile/updater/UpdateFeed.hpp"
#include "Orbenvaile/updater/Updater.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/ManualClock.hpp"

namespace Orbenvaile::updater {
namespace {

namespace fs = std::filesystem;

class ScriptedFetcher final : public UpdateFetcher {
public:
    std::string feed;
    std::string archive = "archive bytes";
    std::vector<std::string> asked;
    std::function<void()> onFetch;
    Fetched fetch(const std::string& address, std::size_t) override {
        asked.push_back(address);
        if (onFetch) onFetch();
        return {std::nullopt, feed};
    }
    std::optional<std::string> download(const std::string& address, int into, std::uint64_t) override {
        asked.push_back(address);
        if (::write(into, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size())) return "short write";
        return std::nullopt;
    }
};

class ScriptedInstaller final : public UpdateInstaller {
public:
    fs::path folder;
    bool inPlace = true;
    std::vector<std::string> calls;
    std::function<void()> beforeStage;  // what another program does between the check and the unpacking
    std::vector<std::string> staged;    // the bytes each unpacking read
    bool installsInPlace() const override { return inPlace; }
    fs::path downloadFolder() const override { return folder; }
    std::optional<std::string> stage(int archive) override {
        calls.push_back("stage");
        if (beforeStage) beforeStage();
        std::string bytes;
        char chunk[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(archive, chunk, sizeof chunk, at);
            if (n <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        staged.push_back(bytes);
        return std::nullopt;
    }
    std::optional<std::string> swap() override {
        calls.push_back("swap");
        return std::nullopt;
    }
    void relaunch() override { calls.push_back("relaunch"); }
};

class ScriptedPrompts final : public UpdatePrompts {
public:
    std::vector<std::string> shown;
    std::vector<std::function<void(bool)>> answers;
    void offer(const UpdateItem& item, std::function<void(bool)> answer) override {
        shown.push_back("offer " + item.version);
        answers.push_back(std::move(answer));
    }
    void elsewhere(const UpdateItem& item) override { shown.push_back("elsewhere " + item.version); }
    void finished(const UpdateError& e) override { shown.push_back("finished " + std::to_string(e.code)); }
};

// Records the callbacks; keeps install actions for the test to run.
class RecordingDelegate final : public UpdaterDelegate {
public:
    std::vector<std::string> calls;
    std::vector<std::function<void()>> installs;
    std::vector<std::string> reasons;
    bool shouldPostponeRelaunch(const UpdateItem&, std::function<void()>) override {
        calls.push_back("postpone?");
        return false;
    }
    bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) override {
        calls.push_back("downloaded " + item.version);
        installs.push_back(std::move(installNow));
        return true;
    }
    void didFinishLoadingFeed(FeedSignature s) override { calls.push_back("feed " + std::to_string(int(s))); }
    void didFindValidUpdate(const UpdateItem& item) override { calls.push_back("found " + item.version); }
    void didFinishUpdateCycle(const std::optional<UpdateError>& e) override {
        calls.push_back("end " + (e ? std::to_string(e->code) : std::string("ok")));
        if (e) reasons.push_back(e->description);
    }
    void willNotScheduleUpdateCheck() override { calls.push_back("no schedule"); }
};

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    OrbenvaileEngine::platform::TempFolder temp{"updater"};
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.main"));
    std::unique_ptr<dispatch::Executor> worker = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.w"));
    dispatch::RecordingLogSink log;
    OrbenvaileEngine::platform::UserDefaults defaults;
    ScriptedFetcher fetcher;
    ScriptedInstaller installer;
    ScriptedPrompts prompts;
    RecordingDelegate delegate;
    std::string publicKey;
    std::unique_ptr<Updater> updater;

    // The manual clock's wall time: 2023-11-14T22:13:20Z.
    static constexpr std::int64_t kNowMs = 1'700'000'000'000;
    std::string secretKey;
    nlohmann::json item;

    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_EQ(clock.wallMs(), kNowMs);
        std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
        secretKey.assign(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        publicKey = base64(pk);
        installer.folder = temp.path() / "cache" / "orbenvaile" / "updates";
        item = {{"version", "60"},
                {"displayVersion", "1.6"},
                {"archive", "https://u.example/60.zip"},
                {"size", fetcher.archive.size()},
                {"sha256", sha256Hex(fetcher.archive)},
                {"page", "https://u.example/"}};
        fetcher.feed = signedFeed({{"sequence", 1}, {"date", "2023-11-14T22:13:20Z"}, {"items", {item}}});
    }

    std::string signedFeed(const nlohmann::json& document, const std::string& key = {}) const {
        const std::string text = document.dump();
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                             reinterpret_cast<const unsigned char*>((key.empty() ? secretKey : key).data()));
        return nlohmann::json{{"feed", text}, {"signature", base64(sig)}}.dump();
    }

    void start() {
        updater = std::make_unique<Updater>(
            Updater::Config{"https://u.example/feed", publicKey, "57"},
            Updater::Ports{fetcher, installer, prompts, defaults, *main, *worker, clock, log});
        updater->start(delegate);
        clock.runPending();
    }
};

TEST_F(UpdaterTest, AutomaticChecksFollowTheSettingAndTheLastCheck) {
    constexpr dispatch::Micros hour = 3600ull * 1'000'000;
    struct Row {
        const char* what;
        std::optional<bool> automatic;
        std::optional<double> lastCheckHoursAgo;
        std::optional<dispatch::Micros> firstCheckAfter;
    };
    const Row rows[] = {
        {"off by default", std::nullopt, std::nullopt, std::nullopt},
        {"on, never checked", true, std::nullopt, firstCheckDelay},
        {"on, checked an hour ago", true, 1, 23 * hour},
        {"on, checked two days ago", true, 48, 0},
        {"off", false, 1, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        defaults.remove(Updater::kAutomaticallyChecksKey);
        defaults.remove(Updater::kLastCheckKey);
        if (row.automatic) defaults.setBool(Updater::kAutomaticallyChecksKey, *row.automatic);
        if (row.lastCheckHoursAgo)
            defaults.setNumber(Updater::kLastCheckKey,
                               static_cast<double>(clock.wallMs()) - *row.lastCheckHoursAgo * 3600'000.0);
        delegate.calls.clear();
        fetcher.asked.clear();
        prompts.answers.clear();
        start();
        if (!row.firstCheckAfter) {
            EXPECT_EQ(delegate.calls, std::vector<std::string>{"no schedule"});
            clock.advance(72 * hour);
            EXPECT_TRUE(fetcher.asked.empty());
            continue;
        }
        if (*row.firstCheckAfter > 0) {
            EXPECT_TRUE(delegate.calls.empty());
            clock.advance(*row.firstCheckAfter - 1);
            EXPECT_TRUE(fetcher.asked.empty());
            clock.advance(1);
        }
        EXPECT_EQ(fetcher.asked, std::vector<std::string>{"https://u.example/feed"});
        EXPECT_EQ(prompts.shown.back(), "offer 60");  // shown before anything is installed
        prompts.answers.back()(false);
        clock.runPending();
        EXPECT_EQ(delegate.calls, (std::vector<std::string>{"feed 1", "found 60", "end ok"}));
        // The next one a day after this check.
        clock.advance(checkInterval - 1);
        EXPECT_EQ(fetcher.asked.size(), 1u);
        clock.advance(1);
        EXPECT_EQ(fetcher.asked.size(), 2u);
        prompts.answers.back()(false);
        clock.runPending();
        updater.reset();
    }
}

TEST_F(UpdaterTest, TurningAutomaticChecksOffAndOnReschedules) {
    defaults.setBool(Updater::kAutomaticallyChecksKey, true);
    start();
    updater->setAutomaticallyChecks(false);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"no schedule"});
    clock.advance(firstCheckDelay * 2);
    EXPECT_TRUE(fetcher.asked.empty());
    updater->setAutomaticallyChecks(true);
    clock.advance(firstCheckDelay);
    EXPECT_EQ(fetcher.asked.size(), 1u);
}

TEST_F(UpdaterTest, AScheduledCheckThatFailsIsTriedAgainADayLater) {
    defaults.setBool(Updater::kAutomaticallyChecksKey, true);
    defaults.setNumber(Updater::kLastCheckKey, static_cast<double>(kNowMs) - 48 * 3600'000.0);
    // Out of date: refused however often it is read.
    fetcher.feed = signedFeed({{"sequence", 1}, {"date", "2023-09-01T00:00:00Z"}, {"items", {item}}});
    fetcher.onFetch = [this] {
        if (fetcher.asked.size() >= 5) defaults.setBool(Updater::kAutomaticallyChecksKey, false);  // ends a loop
    };
    start();
    EXPECT_EQ(fetcher.asked.size(), 1u);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"feed 1", "end 2006"}));
    clock.advance(checkInterval - 1);
    EXPECT_EQ(fetcher.asked.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(fetcher.asked.size(), 2u);
}

TEST_F(UpdaterTest, AutomaticDownloadsSkipTheQuestionOnlyOnScheduledChecks) {
    defaults.setBool(Updater::kAutomaticallyChecksKey, true);
    defaults.setBool(Updater::kAutomaticallyDownloadsKey, true);
    start();
    clock.advance(firstCheckDelay);
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(installer.calls, std::vector<std::string>{"stage"});
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"feed 1", "found 60", "downloaded 60", "end ok"}));
    EXPECT_TRUE(updater->canCheckForUpdates());

    // The person's own check still asks.
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->checkForUpdates();  // ignored while one runs
    clock.runPending();
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"offer 60"});
    EXPECT_EQ(fetcher.asked.size(), 3u);  // feed, archive, feed
}

TEST_F(UpdaterTest, TheInstallActionRelaunchesOnceAndQuitInstallsWhatWasLeft) {
    start();
    updater->checkForUpdates();
    clock.runPending();
    prompts.answers.back()(true);
    clock.runPending();
    ASSERT_EQ(delegate.installs.size(), 1u);
    EXPECT_EQ(fetcher.asked.back(), "https://u.example/60.zip");

    // Held by the wrapper until the application quits.
    updater->installOnQuit();
    EXPECT_EQ(installer.calls, (std::vector<std::string>{"stage", "swap"}));
    delegate.installs.back()();  // too late: already swapped in
    EXPECT_EQ(installer.calls, (std::vector<std::string>{"stage", "swap"}));

    updater->checkForUpdates();
    clock.runPending();
    prompts.answers.back()(true);
    clock.runPending();
    delegate.installs.back()();
    delegate.installs.back()();
    EXPECT_EQ(installer.calls, (std::vector<std::string>{"stage", "swap", "stage", "swap", "relaunch"}));
    EXPECT_EQ(delegate.calls.back(), "postpone?");
}

TEST_F(UpdaterTest, ACopyThatIsNotThePersonsOwnIsNeverDownloaded) {
    installer.inPlace = false;
    defaults.setBool(Updater::kAutomaticallyChecksKey, true);
    defaults.setBool(Updater::kAutomaticallyDownloadsKey, true);
    start();
    clock.advance(firstCheckDelay);
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"elsewhere 60"});
    EXPECT_EQ(fetcher.asked, std::vector<std::string>{"https://u.example/feed"});
    EXPECT_TRUE(installer.calls.empty());
}

// Another program that swaps the archive between its check and its unpacking gets nothing in:
// the unpacking reads the very file that was hashed.
TEST_F(UpdaterTest, WhatIsUnpackedIsWhatWasVerifiedEvenWhenTheFileIsSwapped) {
    const fs::path file = installer.folder / "orbenvaile-60.zip";
    installer.beforeStage = [&] {
        const fs::path other = temp.path() / "other.zip";
        std::ofstream(other, std::ios::binary) << "an unverified program";
        fs::rename(other, file);
    };
    start();
    updater->checkForUpdates();
    clock.runPending();
    prompts.answers.back()(true);
    clock.runPending();
    EXPECT_EQ(installer.staged, std::vector<std::string>{fetcher.archive});
    EXPECT_EQ(delegate.calls.back(), "end ok");
}

TEST_F(UpdaterTest, ArchivesAreDownloadedOnlyIntoAFolderOfThisUsersOwn) {
    const auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    const fs::path shared = fs::temp_directory_path();
    const fs::path victim = temp.path() / "victim.txt";
    struct Row {
        const char* what;
        fs::path folder;
        std::function<void(const fs::path& folder)> before;
        std::optional<std::string> refused;
        bool rootOnly = false;
    };
    const Row rows[] = {
        {"the shared temporary folder",
         shared,
         {},
         "The update could not be downloaded: " + quoted(shared) +
             (::geteuid() == 0 ? " can be written by other users" : " belongs to another user")},
        {"a folder another user made first",
         temp.path() / "planted" / "updates",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ::chown(folder.c_str(), 65534, 65534);
             ::chmod(folder.c_str(), 0777);
         },
         "The update could not be downloaded: " + quoted(temp.path() / "planted" / "updates") +
             " belongs to another user",
         true},
        {"a link planted under the download's name",
         temp.path() / "own" / "updates",
         [&](const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_symlink(victim, folder / "orbenvaile-60.zip");
         },
         std::nullopt},
        {"an older copy's folder open to reading",
         temp.path() / "older" / "updates",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0755);
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.rootOnly && ::geteuid() != 0) continue;  // only root can make another user's folder
        std::ofstream(victim) << "the person's own file";
        installer.folder = row.folder;
        installer.staged.clear();
        if (row.before) row.before(row.folder);
        std::error_code ignored;
        const bool leftoverInShared = fs::exists(shared / "orbenvaile-60.zip", ignored);
        delegate.reasons.clear();
        prompts.answers.clear();
        start();
        updater->checkForUpdates();
        clock.runPending();
        prompts.answers.back()(true);
        clock.runPending();
        EXPECT_EQ(delegate.reasons, row.refused ? std::vector<std::string>{*row.refused} : std::vector<std::string>{});
        EXPECT_EQ(installer.staged, row.refused ? std::vector<std::string>{} : std::vector<std::string>{fetcher.archive});
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the person's own file");
        if (!row.refused) {
            struct stat st {};
            ASSERT_EQ(::lstat(row.folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_empty(row.folder)) << "the download is removed after use";
        } else if (row.folder != shared) {
            EXPECT_TRUE(fs::is_empty(row.folder)) << "nothing is written into a refused folder";
        } else if (!leftoverInShared) {
            EXPECT_FALSE(fs::exists(shared / "orbenvaile-60.zip"));
        }
        updater.reset();
    }
}

TEST_F(UpdaterTest, OnlyAFeedAsNewAsAnyReadAndSignedWithinThirtyDaysIsRead) {
    const nlohmann::json absent = nlohmann::json::value_t::discarded;
    const std::string now = "2023-11-14T22:13:20Z";
    const std::string older = "The update feed is older than one already read ";
    const std::string noSequence = "The update feed carries no valid sequence number.";
    const std::string noDate = "The update feed carries no valid date.";
    const auto outOfDate = [](const std::string& date) {
        return "The update feed is out of date: it was signed " + date + ", more than 30 days ago.";
    };
    struct Row {
        const char* what;
        nlohmann::json sequence;
        nlohmann::json date;
        std::optional<double> highestSeen;
        std::optional<std::string> refused;  // none: read
        std::optional<double> highestAfter;
        bool anotherKey = false;
    };
    const Row rows[] = {
        {"the first feed", 0, now, std::nullopt, std::nullopt, 0},
        {"newer", 6, now, 5, std::nullopt, 6},
        {"the same feed again", 5, now, 5, std::nullopt, 5},
        {"older", 4, now, 5, older + "(sequence 4 after 5).", 5},
        {"far older", 0, now, 1e6, older + "(sequence 0 after 1000000).", 1e6},
        {"signed 29 days ago", 6, "2023-10-16T22:13:20Z", 5, std::nullopt, 6},
        {"signed 30 days ago to the millisecond", 6, "2023-10-15T22:13:20.000Z", 5, std::nullopt, 6},
        {"signed 30 days and a millisecond ago", 6, "2023-10-15T22:13:19.999Z", 5,
         outOfDate("2023-10-15T22:13:19.999Z"), 5},
        {"signed 31 days ago", 6, "2023-10-14T22:13:20Z", 5, outOfDate("2023-10-14T22:13:20Z"), 5},
        {"signed years ago", 6, "1999-12-31T23:59:59Z", 5, outOfDate("1999-12-31T23:59:59Z"), 5},
        {"dated ahead of this clock", 6, "2024-02-29T12:00:00Z", 5, std::nullopt, 6},
        {"older and out of date", 4, "2023-10-14T22:13:20Z", 5, older + "(sequence 4 after 5).", 5},
        {"no sequence", absent, now, 5, noSequence, 5},
        {"a sequence in text", "6", now, 5, noSequence, 5},
        {"a fractional sequence", 6.5, now, 5, noSequence, 5},
        {"a negative sequence", -1, now, std::nullopt, noSequence, std::nullopt},
        {"a sequence past 2^53", 9007199254740993ull, now, 5, noSequence, 5},
        {"no date", 6, absent, 5, noDate, 5},
        {"a date as a number", 6, kNowMs, 5, noDate, 5},
        {"a date in words", 6, "yesterday", 5, noDate, 5},
        {"a day without a time", 6, "2023-11-14", 5, noDate, 5},
        {"a time with an offset", 6, "2023-11-14T22:13:20+00:00", 5, noDate, 5},
        {"no such day", 6, "2023-02-29T00:00:00Z", 5, noDate, 5},
        {"no such hour", 6, "2023-11-14T24:00:00Z", 5, noDate, 5},
        {"a point without a fraction", 6, "2023-11-14T22:13:20.Z", 5, noDate, 5},
        {"something after the date", 6, now + " ", 5, noDate, 5},
        // Only a verified feed counts, so a forged high sequence cannot shut later feeds out.
        {"a newer feed signed by another key", 9, now, 5, "The update feed's signature does not verify.", 5, true},
    };
    std::string otherKey(crypto_sign_SECRETKEYBYTES, '\0');
    std::string otherPk(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherPk.data()),
                        reinterpret_cast<unsigned char*>(otherKey.data()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        defaults.remove(Updater::kFeedSequenceKey);
        defaults.remove(Updater::kLastCheckKey);
        if (row.highestSeen) defaults.setNumber(Updater::kFeedSequenceKey, *row.highestSeen);
        nlohmann::json document{{"items", {item}}};
        if (!row.sequence.is_discarded()) document["sequence"] = row.sequence;
        if (!row.date.is_discarded()) document["date"] = row.date;
        fetcher.feed = signedFeed(document, row.anotherKey ? otherKey : std::string());
        delegate.calls.clear();
        delegate.reasons.clear();
        prompts.shown.clear();
        prompts.answers.clear();
        start();
        updater->checkForUpdates();
        clock.runPending();
        if (row.refused) {
            const std::string code = row.anotherKey ? "2002" : "2006";
            EXPECT_EQ(delegate.calls.back(), "end " + code);
            EXPECT_EQ(delegate.reasons, std::vector<std::string>{*row.refused});
            EXPECT_EQ(prompts.shown, std::vector<std::string>{"finished " + code});
            EXPECT_FALSE(updater->lastCheck());
        } else {
            EXPECT_EQ(delegate.reasons, std::vector<std::string>{});
            EXPECT_EQ(prompts.shown, std::vector<std::string>{"offer 60"});
            EXPECT_EQ(updater->lastCheck(), std::optional<std::int64_t>(kNowMs));
            if (!prompts.answers.empty()) prompts.answers.back()(false);
            clock.runPending();
        }
        EXPECT_EQ(defaults.number(Updater::kFeedSequenceKey), row.highestAfter);
        EXPECT_TRUE(updater->canCheckForUpdates());
        updater.reset();
    }
}

}  // namespace
}  // namespace Orbenvaile::updater
