#include "Orbenvaile/OldWatchdogNotice.hpp"

#include "OrbenvaileEngine/platform/TempFolder.hpp"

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

    // Runs the check and any alert it schedules at once.
    void check(UserDefaults& defaults) {
        OldWatchdogNotice::check(
            defaults, agents_, home_.string(), [this](const std::string& line) { logs_.push_back(line); },
            [this](std::chrono::milliseconds delay, std::function<void()> work) {
                delays_.push_back(delay);
                work();
            },
            [this](const OldWatchdogNotice::Alert& alert) { alerts_.push_back(alert); });
    }

    OrbenvaileEngine::platform::TempFolder temp_{"old-watchdog"};
    const fs::path home_ = temp_.path();
    const fs::path agents_ = home_ / ".config" / "systemd" / "user";
    std::vector<std::string> logs_;
    std::vector<std::chrono::milliseconds> delays_;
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
    check(defaults);

    const std::string bolt = (agents_ / "Bolt.Orbenvaile.WATCHDOG.plist").string();
    const std::string acme = (agents_ / "acme.orbenvaile.watchdog.plist").string();
    EXPECT_EQ(logs_, std::vector<std::string>{"old Orbenvaile watchdog found: " + bolt + ", " + acme});
    EXPECT_EQ(defaults.boolean("oldWatchdogNoticeShown"), true);
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_NE(alerts_[0].text.find("in:\n~/.config/systemd/user/Bolt.Orbenvaile.WATCHDOG.plist\n"
                                   "~/.config/systemd/user/acme.orbenvaile.watchdog.plist"),
              std::string::npos)
        << alerts_[0].text;

    // The next launch: the log line again, nothing shown.
    check(defaults);
    EXPECT_EQ(logs_.size(), 2u);
    EXPECT_EQ(logs_[1], logs_[0]);
    EXPECT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(delays_.size(), 1u);
}

TEST_F(OldWatchdogNoticeTest, NoAgentFilesDoesNothing) {
    touch("orbenvaile-relauncher.service");
    UserDefaults defaults;
    check(defaults);
    EXPECT_TRUE(logs_.empty());
    EXPECT_TRUE(alerts_.empty());
    EXPECT_EQ(defaults.boolean("oldWatchdogNoticeShown"), std::nullopt);
}

TEST(OldWatchdogNoticeFolder, IsTheUserUnitFolder) {
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor("/cfg", "/home/a"), fs::path("/cfg/systemd/user"));
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor(nullptr, "/home/a"), fs::path("/home/a/.config/systemd/user"));
    EXPECT_EQ(OldWatchdogNotice::agentFolderFor(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace Orbenvaile
