#include "Orbenvaile/OldWatchdogNotice.hpp"

#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/ManualClock.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace Orbenvaile {
namespace {

namespace fs = std::filesystem;
using OrbenvaileEngine::platform::UserDefaults;

class OldWatchdogNoticeTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(agents_); }

    void touch(const std::string& name) const { std::ofstream(agents_ / name) << "x"; }
    void addTwoAgents() const {
        touch("acme.orbenvaile.watchdog.plist");
        touch("Bolt.Orbenvaile.WATCHDOG.plist");
    }

    dispatch::Timer check(UserDefaults& defaults) {
        return OldWatchdogNotice::check(defaults, agents_, home_.string(), log_, *main_,
                                        [this](const OldWatchdogNotice::Alert& alert) { alerts_.push_back(alert); });
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> messages;
        for (const auto& line : log_.lines()) {
            EXPECT_EQ(line.level, dispatch::LogLevel::info);
            EXPECT_EQ(line.category, "app");
            messages.push_back(line.message);
        }
        return messages;
    }

    OrbenvaileEngine::platform::TempFolder temp_{"old-watchdog"};
    const fs::path home_ = temp_.path();
    const fs::path agents_ = home_ / ".config" / "systemd" / "user";
    dispatch::ManualClock clock_;
    std::unique_ptr<dispatch::Executor> main_ = clock_.makeExecutor(dispatch::QueueName::fromLabel("main"));
    dispatch::RecordingLogSink log_;
    std::vector<OldWatchdogNotice::Alert> alerts_;
};

TEST_F(OldWatchdogNoticeTest, FindsAgentFilesInAnyCaseInPlainTextOrder) {
    addTwoAgents();
    touch("orbenvaile.watchdog.plist");           // no name before the suffix's dot
    touch("acme.orbenvaile.watchdog.plist.bak");  // suffix not at the end
    touch("orbenvaile-relauncher.service");
    fs::create_directories(agents_ / "dir.ORBENVAILE.watchdog.plist");

    EXPECT_EQ(OldWatchdogNotice::findFiles(agents_),
              (std::vector<fs::path>{agents_ / "Bolt.Orbenvaile.WATCHDOG.plist", agents_ / "acme.orbenvaile.watchdog.plist",
                                     agents_ / "dir.ORBENVAILE.watchdog.plist"}));
    EXPECT_TRUE(OldWatchdogNotice::findFiles(home_ / "missing").empty());
    EXPECT_TRUE(OldWatchdogNotice::findFiles(agents_ / "orbenvaile-relauncher.service").empty());
}

TEST_F(OldWatchdogNoticeTest, AlertShowsPathsFromHome) {
    const auto alert = OldWatchdogNotice::alert({fs::path("/home/ann/.config/systemd/user/B.orbenvaile.watchdog.plist"),
                                                 fs::path("/srv/a.orbenvaile.watchdog.plist")},
                                                "/home/ann");
    EXPECT_EQ(alert.title, "The earlier Orbenvaile left something behind");
    EXPECT_EQ(alert.text,
              "An older app also called Orbenvaile installed a background item that reopens Orbenvaile whenever it is "
              "not running, so quitting Orbenvaile would not keep it closed.\n\nTo remove it, delete this file, then "
              "log out and back in:\n~/.config/systemd/user/B.orbenvaile.watchdog.plist\n/srv/a.orbenvaile.watchdog.plist");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Show in Finder", "OK"}));
    EXPECT_EQ(alert.files.size(), 2u);
    // Without a home folder nothing is replaced.
    EXPECT_EQ(OldWatchdogNotice::alert({fs::path("/x")}, "").text.substr(alert.text.find("in:\n")), "in:\n/x");
}

TEST_F(OldWatchdogNoticeTest, FirstLaunchLogsMarksAndShowsOneSecondLater) {
    addTwoAgents();
    UserDefaults defaults;
    const dispatch::Timer pending = check(defaults);

    const std::string bolt = (agents_ / "Bolt.Orbenvaile.WATCHDOG.plist").string();
    const std::string acme = (agents_ / "acme.orbenvaile.watchdog.plist").string();
    EXPECT_EQ(logs(), std::vector<std::string>{"old Orbenvaile watchdog found: " + bolt + ", " + acme});
    EXPECT_EQ(defaults.boolean("oldWatchdogNoticeShown"), true);  // set before the alert shows
    clock_.advance(999'999);
    EXPECT_TRUE(alerts_.empty());
    clock_.advance(1);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_NE(alerts_[0].text.find("in:\n~/.config/systemd/user/Bolt.Orbenvaile.WATCHDOG.plist\n"
                                   "~/.config/systemd/user/acme.orbenvaile.watchdog.plist"),
              std::string::npos)
        << alerts_[0].text;

    // The next launch: the log line again, nothing shown.
    const dispatch::Timer none = check(defaults);
    EXPECT_FALSE(none.active());
    EXPECT_EQ(clock_.nextDueUs(), std::nullopt);
    EXPECT_EQ(logs().size(), 2u);
    EXPECT_EQ(logs()[1], logs()[0]);
    EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(OldWatchdogNoticeTest, NoAgentFilesDoesNothing) {
    touch("orbenvaile-relauncher.service");
    UserDefaults defaults;
    EXPECT_FALSE(check(defaults).active());
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(clock_.nextDueUs(), std::nullopt);
    EXPECT_EQ(defaults.boolean("oldWatchdogNoticeShown"), std::nullopt);
}

TEST(OldWatchdogNoticeFolder, IsTheUserUnitFolder) {
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor("/cfg", "/home/a"), fs::path("/cfg/systemd/user"));
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor(nullptr, "/home/a"), fs::path("/home/a/.config/systemd/user"));
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace Orbenvaile
