#include <gtest/gtest.h>

#include "Orbenvaile/main_window/CallStripModel.hpp"

namespace Orbenvaile::main_window {
namespace {

const WallTime now = WallTime(std::chrono::seconds(1'700'000'000));

Person person(const std::string& id, const std::string& name) {
    Person p;
    p.id = id;
    p.name = name;
    return p;
}

TEST(CallStripTest, StatusTexts) {
    const std::vector<Person> people = {person("bo", "Bo"), person("cy", "Cy")};
    SessionSnapshot session;
    struct Row {
        const char* name;
        CallSnapshot call;
        std::string status;
    };
    CallSnapshot ringingUnknown;
    ringingUnknown.phase = CallPhase::calling;
    ringingUnknown.invited = {"zed"};
    CallSnapshot calling;
    calling.phase = CallPhase::calling;
    CallSnapshot bare;
    bare.phase = CallPhase::connected;
    CallSnapshot minute = bare;
    minute.connectedAt = now - std::chrono::seconds(65);
    CallSnapshot busy = minute;
    busy.invited = {"cy"};
    busy.isSharingScreen = true;
    CallSnapshot long_ = bare;
    long_.connectedAt = now - std::chrono::minutes(75);
    CallSnapshot ahead = bare;
    ahead.connectedAt = now + std::chrono::seconds(3);
    CallSnapshot someone = bare;
    someone.sharerID = "nobody";
    CallSnapshot connecting;
    connecting.phase = CallPhase::connecting;
    const std::vector<Row> rows = {
        {"unknown invitee", ringingUnknown, "Ringing …..."},
        {"calling", calling, "Calling..."},
        {"connected", bare, "Connected"},
        {"65 s", minute, "01:05"},
        {"three parts", busy, "01:05 • ringing Cy • Sharing your screen"},
        {"75 min", long_, "75:00"},
        {"ahead", ahead, "00:00"},
        {"unknown sharer", someone, "Someone is sharing"},
        {"connecting", connecting, "Connecting..."},
        {"idle", CallSnapshot::idle(), "Ended"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(callStrip(row.call, people, session, std::nullopt, now).status, row.status) << row.name;
    }
    const auto unknown = callStrip(ringingUnknown, people, session, std::nullopt, now);
    EXPECT_EQ(unknown.title, "You");
    EXPECT_EQ(unknown.picturedName, "?");
    EXPECT_EQ(unknown.ownName, "This Mac");
    EXPECT_EQ(callStrip(someone, people, session, std::nullopt, now).controls.at(2).help,
              "Someone is sharing: take over with your screen");
}

TEST(CallStripTest, TitlesAndEnabling) {
    const std::vector<Person> people = {person("bo", "Bo"), person("cy", "Cy")};
    SessionSnapshot session;
    session.account = Account{"u", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    CallSnapshot call;
    call.phase = CallPhase::calling;
    call.invited = {"bo"};
    auto strip = callStrip(call, people, session, std::string("Desk"), now);
    EXPECT_EQ(strip.title, "You, Bo");
    EXPECT_EQ(strip.ownName, "Ann");
    EXPECT_EQ(strip.dot, Colour::orange);
    EXPECT_FALSE(strip.showsLevel);
    using A = StripControl::Action;
    ASSERT_EQ(strip.controls.size(), 5u);  // no preview while not sharing
    for (const auto& c : strip.controls) {
        EXPECT_EQ(c.enabled, c.action != A::share && c.action != A::options) << static_cast<int>(c.action);
    }

    call.phase = CallPhase::connected;
    call.participants = {"bo", "cy", "gone"};
    call.isMuted = true;
    call.isCameraOn = true;
    call.isSharingScreen = true;
    strip = callStrip(call, people, session, std::nullopt, now);
    EXPECT_EQ(strip.title, "You, Bo, Cy");
    EXPECT_TRUE(strip.showsLevel);
    ASSERT_EQ(strip.controls.size(), 6u);
    EXPECT_EQ(strip.controls[0].action, A::preview);
    EXPECT_EQ(strip.controls[1], (StripControl{A::mute, "mic.slash.fill", Colour::red, "Unmute", false, true}));
    EXPECT_EQ(strip.controls[2], (StripControl{A::camera, "video.fill", Colour::blue, "Turn your camera off", false, true}));
    EXPECT_EQ(strip.controls[3], (StripControl{A::share, "rectangle.inset.filled.and.person.filled", Colour::orange,
                                               "Stop sharing", true, true}));
    EXPECT_TRUE(std::all_of(strip.controls.begin(), strip.controls.end(), [](const auto& c) { return c.enabled; }));
}

TEST(CallStripTest, SharingOptionsCheckTheCurrentChoices) {
    const std::vector<DisplayChoice> one = {{1, "Built-in", true}};
    auto menu = sharingOptions(VideoQuality::medium, 0.25, 0, one);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].items.at(1), (MenuItem{"Medium (1920 px)", true}));
    EXPECT_EQ(menu[1].items.at(0), (MenuItem{"1 frame every 4 s", true}));
    EXPECT_EQ(menu[1].items.at(2).label, "1 fps");
    const std::vector<DisplayChoice> two = {{1, "Built-in", true}, {7, "Studio", false}};
    menu = sharingOptions(VideoQuality::high, 4, 0, two);
    ASSERT_EQ(menu.size(), 3u);
    for (const auto& item : menu[1].items) EXPECT_FALSE(item.checked) << item.label;  // 4 is not offered
    EXPECT_EQ(menu[2].items, (std::vector<MenuItem>{{"Built-in", true}, {"Studio", false}}));
    EXPECT_EQ(sharingOptions(VideoQuality::high, 1, 7, two)[2].items,
              (std::vector<MenuItem>{{"Built-in", false}, {"Studio", true}}));
}

}  // namespace
}  // namespace Orbenvaile::main_window
