#include <gtest/gtest.h>

#include "Orbenvaile/HelperClient.hpp"
#include "testing/control/FakeControlPlatform.hpp"

namespace Orbenvaile {
namespace {

using OrbenvaileHelperAPI::ControlStart;
using OrbenvaileHelperAPI::HelperInputEvent;
using OrbenvaileHelperAPI::HelperStatus;
using OrbenvaileHelperAPI::TapState;

HelperInputEvent keyDown(std::uint16_t code) { return HelperInputEvent::Key{code, true, false, 0}; }
HelperInputEvent press(double x, double y) {
    return HelperInputEvent::Pointer{HelperInputEvent::PointerPhase::down, std::nullopt, x, y, 1, 0};
}

class HelperControllerTest : public ::testing::Test {
protected:
    void make() {
        controller = std::make_shared<HelperController>(f.platform());
        controller->onStatus = [this](const HelperStatus& s) { statuses.push_back(s); };
        controller->start();
    }
    void SetUp() override { make(); }
    void open(const std::string& id) { ASSERT_EQ(controller->openControl(ControlStart{id, 1, std::nullopt}), std::nullopt); }
    int logged(const std::string& text) const {
        int n = 0;
        for (const auto& line : f.log.lines()) n += line.message == text;
        return n;
    }

    testing::control::FakeControlPlatform f;
    std::shared_ptr<HelperController> controller;
    std::vector<HelperStatus> statuses;
};

TEST_F(HelperControllerTest, OpeningRefusals) {
    struct Row {
        std::string id;
        bool permission;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {std::string(129, 'a'), true, HelperController::notASession},
        {"", true, HelperController::notASession},
        {std::string(128, 'a'), true, std::nullopt},
        {std::string(128, 'a') + "\xCC\x81", true, std::nullopt},  // a composed last character counts once
        {"7", false, HelperController::needsPermission},
    };
    for (const auto& row : rows) {
        f.permissions.post = row.permission;
        make();
        EXPECT_EQ(controller->openControl(ControlStart{row.id, 1, std::nullopt}), row.want) << row.id.size();
        EXPECT_EQ(controller->sessions().contains(row.id), !row.want) << row.id.size();
    }
}

TEST_F(HelperControllerTest, RefusalForLostPermissionLeavesAnOpenSessionAsItWas) {
    open("5");
    f.permissions.post = false;
    f.advanceSeconds(2);  // the poll notices
    EXPECT_FALSE(statuses.back().canPostEvents);
    EXPECT_EQ(controller->openControl(ControlStart{"5", 9, std::nullopt}), std::string(HelperController::needsPermission));
    EXPECT_EQ(controller->sessions().at("5").displayID, 1u);
    EXPECT_EQ(statuses.back().controlSessions, std::vector<std::string>{"5"});
}

TEST_F(HelperControllerTest, TapRunsWhileAnySessionIsOpen) {
    open("9");
    open("10");
    EXPECT_EQ(f.localInput.starts, 1);
    EXPECT_EQ(statuses.back().controlSessions, (std::vector<std::string>{"10", "9"}));
    controller->closeControl("9");
    EXPECT_TRUE(f.localInput.isRunning);
    EXPECT_EQ(statuses.back().localActivityTap, TapState::on);
    controller->closeControl("10");
    EXPECT_FALSE(f.localInput.isRunning);
    EXPECT_EQ(statuses.back().localActivityTap, TapState::off);
    EXPECT_EQ(logged("control closed for session 10"), 1);
}

TEST_F(HelperControllerTest, TakeoverAfterThreeIdleSecondsReleasesFirstAndPublishesOnce) {
    open("A");
    open("B");
    controller->inject(keyDown(0), "A");
    controller->inject(press(0.5, 0.5), "A");
    EXPECT_EQ(statuses.back().controller, "A");
    f.advanceSeconds(2.9);
    controller->inject(keyDown(1), "B");  // dropped: A was active 2.9 s ago
    EXPECT_EQ(f.poster.posted, (std::vector<std::string>{"key 0 down flags 0", "mouse down left 960,540 clicks 1 flags 0"}));
    f.advanceSeconds(0.1);
    const auto published = statuses.size();
    controller->inject(keyDown(1), "B");
    EXPECT_EQ(f.poster.posted, (std::vector<std::string>{"key 0 down flags 0", "mouse down left 960,540 clicks 1 flags 0",
                                                         "key 0 up flags 0", "mouse up left 960,540 clicks 1 flags 0",
                                                         "key 1 down flags 0"}));
    ASSERT_EQ(statuses.size(), published + 1);
    EXPECT_EQ(statuses.back().controller, "B");
    controller->inject(keyDown(2), "B");
    EXPECT_EQ(statuses.size(), published + 1);
}

TEST_F(HelperControllerTest, LocalUsePausesRemoteInput) {
    open("A");
    controller->inject(keyDown(0), "A");
    f.localInput.use();
    EXPECT_EQ(logged("this Mac is being used here: remote input paused 10 s"), 1);
    EXPECT_EQ(f.poster.posted.back(), "key 0 up flags 0");
    ASSERT_TRUE(statuses.back().pausedUntil);
    EXPECT_EQ(statuses.back().pausedUntil->time_since_epoch().count(), f.clock.wallMs() + 10'000);
    f.advanceSeconds(6);
    f.localInput.use();  // extends the pause, says nothing
    EXPECT_EQ(logged("this Mac is being used here: remote input paused 10 s"), 1);
    const auto posted = f.poster.posted.size();
    f.advanceSeconds(9.9);
    controller->inject(keyDown(3), "A");
    EXPECT_EQ(f.poster.posted.size(), posted);
    f.advanceSeconds(0.1);
    controller->inject(keyDown(3), "A");
    EXPECT_EQ(f.poster.posted.back(), "key 3 down flags 0");
}

TEST_F(HelperControllerTest, LocalUseWithoutSessionsChangesNothing) {
    const auto published = statuses.size();
    f.localInput.isRunning = true;
    f.localInput.use();
    EXPECT_EQ(statuses.size(), published);
    EXPECT_EQ(logged("this Mac is being used here: remote input paused 10 s"), 0);
}

TEST_F(HelperControllerTest, ClosingReleasesAndUnknownIdsAreIgnored) {
    open("A");
    open("B");
    controller->inject(press(0, 0), "A");
    const auto published = statuses.size();
    controller->closeControl("nobody");
    EXPECT_EQ(statuses.size(), published);
    controller->closeControl("A");
    EXPECT_EQ(f.poster.posted.back(), "mouse up left 0,0 clicks 1 flags 0");
    EXPECT_EQ(statuses.back().controller, std::nullopt);
    controller->inject(keyDown(4), "B");  // no wait for a new holder
    EXPECT_EQ(f.poster.posted.back(), "key 4 down flags 0");
}

TEST_F(HelperControllerTest, PublishesOnlyChangesAndTheClientOnlyItsChanges) {
    auto client = std::make_shared<HelperClient>(f.platform());
    int changes = 0;
    client->onChange = [&](HelperClient&) { ++changes; };
    client->start();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(client->state(), HelperState::ready);
    f.advanceSeconds(10);  // polls with nothing changed
    EXPECT_EQ(changes, 1);
    f.permissions.post = false;
    f.advanceSeconds(2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(client->state(), HelperState::needsPermission);
    f.permissions.grantOnRequest = true;
    client->openAccessibilitySettings();
    EXPECT_EQ(f.permissions.requests, 1);
    EXPECT_EQ(client->state(), HelperState::ready);
    EXPECT_EQ(changes, 3);
    client->openAccessibilitySettings();
    EXPECT_EQ(changes, 3);
}

TEST_F(HelperControllerTest, PermissionGrantedRestartsAFailedTap) {
    f.localInput.refuse = true;
    open("A");
    EXPECT_EQ(statuses.back().localActivityTap, TapState::failed);
    EXPECT_EQ(logged("the local-activity tap was refused"), 1);
    f.permissions.post = false;
    f.advanceSeconds(2);
    f.localInput.refuse = false;
    f.permissions.post = true;
    f.advanceSeconds(2);
    EXPECT_EQ(logged("Accessibility is now granted"), 1);
    EXPECT_EQ(statuses.back().localActivityTap, TapState::on);
}

TEST_F(HelperControllerTest, RestoreTable) {
    struct Row {
        const char* what;
        std::optional<bool> wasUp;
        int passwordAnswer;  // -1: no callback
        bool shieldRefuses;
        bool upAfter;
        bool keyAfter;
        const char* line;
    };
    const Row rows[] = {
        {"up with a password", true, 1, false, true, true, "raised again: it was up when Orbenvaile stopped"},
        {"up without a password", true, 0, false, false, false,
         "not raised again after a restart: no curtain password could take it down"},
        {"up without the callback", true, -1, false, false, false,
         "not raised again after a restart: no curtain password could take it down"},
        {"up, shield refused", true, 1, true, false, false,
         "not raised again after a restart: this Mac's keyboard and mouse cannot be shut out without the "
         "Accessibility permission"},
        {"was down", false, 1, false, false, false, nullptr},
        {"never stored", std::nullopt, 1, false, false, false, nullptr},
    };
    for (const auto& row : rows) {
        testing::control::FakeControlPlatform g;
        if (row.wasUp) g.defaults.setBool("curtainWasUp", *row.wasUp);
        g.shield.refuse = row.shieldRefuses;
        auto client = std::make_shared<HelperClient>(g.platform());
        int asked = 0;
        if (row.passwordAnswer >= 0)
            client->curtainPasswordIsSet = [&](std::function<void(bool)> reply) {
                ++asked;
                reply(row.passwordAnswer == 1);
            };
        client->start();
        g.clock.runPending();
        EXPECT_EQ(asked, row.wasUp == true && row.passwordAnswer >= 0 ? 1 : 0) << row.what;
        EXPECT_EQ(client->controller()->curtain().isUp(), row.upAfter) << row.what;
        EXPECT_EQ(client->status()->curtain.isUp, row.upAfter) << row.what;
        EXPECT_EQ(g.defaults.boolean("curtainWasUp").value_or(false), row.keyAfter) << row.what;
        if (row.line) {
            EXPECT_TRUE(g.log.contains(row.line)) << row.what;
        }
    }
}

TEST_F(HelperControllerTest, CleanStopLowersTheCurtainAndClosesSessions) {
    open("A");
    EXPECT_EQ(controller->setCurtain(true), std::nullopt);
    EXPECT_TRUE(f.defaults.boolean("curtainWasUp").value_or(false));
    EXPECT_TRUE(statuses.back().curtain.isUp);
    EXPECT_EQ(statuses.back().curtain.windowIDs.size(), 1u);
    controller->stop();
    EXPECT_FALSE(f.shield.up);
    EXPECT_EQ(f.defaults.boolean("curtainWasUp"), false);
    EXPECT_TRUE(statuses.back().controlSessions.empty());
    EXPECT_FALSE(statuses.back().curtain.isUp);
    EXPECT_EQ(logged("control closed for session A"), 1);
    f.advanceSeconds(10);  // the permission poll has stopped with it
    EXPECT_FALSE(f.clock.nextDueUs());
}

TEST_F(HelperControllerTest, CurtainRequests) {
    const auto published = statuses.size();
    EXPECT_EQ(controller->setCurtain(false), std::nullopt);
    EXPECT_EQ(statuses.size(), published);
    EXPECT_FALSE(f.log.contains("lowered at the request"));
    f.shield.refuse = true;
    EXPECT_EQ(controller->setCurtain(true), std::string(Curtain::refusal));
    EXPECT_FALSE(f.log.contains("raised at the request"));
    f.shield.refuse = false;
    EXPECT_EQ(controller->setCurtain(true), std::nullopt);
    EXPECT_EQ(controller->setCurtain(true), std::nullopt);
    EXPECT_EQ(f.shield.raises, 1);
    EXPECT_EQ(controller->setCurtain(false), std::nullopt);
    EXPECT_EQ(logged("lowered at the request of one of this person's Macs"), 1);
}

TEST_F(HelperControllerTest, StartLogsAndPublishesOnce) {
    f.permissions.post = false;
    statuses.clear();
    make();
    EXPECT_EQ(logged("control 1.4 started, Accessibility not granted"), 1);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].helperVersion, "1.4");
    EXPECT_FALSE(statuses[0].canControl());
}

}  // namespace
}  // namespace Orbenvaile
