#include <gtest/gtest.h>

#include "Orbenvaile/main_window/MainModels.hpp"

namespace Orbenvaile::main_window {
namespace {

Person person(const std::string& id, const std::string& name, bool online = true) {
    Person p;
    p.id = id;
    p.name = name;
    p.isOnline = online;
    return p;
}

std::vector<std::string> ids(const std::vector<Person>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.id);
    return out;
}

TEST(MainStatus, ConnectionFirstThenTheCallThenAway) {
    struct Row {
        ConnectionState connection;
        CallPhase phase;
        bool away;
        Status status;
    };
    const std::vector<Row> rows = {
        {ConnectionState::connecting, CallPhase::connected, false, {"Reconnecting…", Colour::red}},
        {ConnectionState::offline, CallPhase::idle, false, {"Disconnected", Colour::red}},
        {ConnectionState::online, CallPhase::calling, true, {"Calling...", Colour::orange}},
        {ConnectionState::online, CallPhase::connecting, false, {"Ringing...", Colour::orange}},
        {ConnectionState::online, CallPhase::connected, true, {"In Call", Colour::orange}},
        {ConnectionState::online, CallPhase::idle, true, {"Online", Colour::yellow}},
        {ConnectionState::online, CallPhase::idle, false, {"Online", Colour::green}},
    };
    for (const auto& row : rows) {
        SessionSnapshot s;
        s.connection = row.connection;
        s.isAway = row.away;
        CallSnapshot c;
        c.phase = row.phase;
        EXPECT_EQ(mainStatus(s, c), row.status) << row.status.text;
    }
}

TEST(Search, NameOrDeviceNameIgnoringCaseButNeverTheEmail) {
    auto ann = person("a", "Ann Smith");
    auto bo = person("b", "Bo");
    bo.deviceName = "STUDIO Mac";
    auto cy = person("c", "Cy");
    cy.email = "studio@example.com";
    auto zoe = person("z", "Zo\u00e9");
    const std::vector<Person> list = {ann, bo, cy, zoe};
    struct Row {
        std::string search;
        std::vector<std::string> kept;
    };
    const std::vector<Row> rows = {{"", {"a", "b", "c", "z"}},   {"   ", {"a", "b", "c", "z"}},
                                   {"smith", {"a"}},             {" studio ", {"b"}},
                                   {"ZOE\u0301", {"z"}},         {"example", {}}};
    for (const auto& row : rows) EXPECT_EQ(ids(filtered(list, row.search)), row.kept) << row.search;
}

TEST(PeopleListTest, SectionsHintsAndEmptyStates) {
    SessionSnapshot s;
    s.role = TeamRole::member;
    const std::vector<Person> offlineTeam = {person("a", "Ann", false)};
    auto mac = person("m", "Studio");
    {
        const auto list = peopleList(s, offlineTeam, {}, "");
        EXPECT_EQ(list.header, "People");
        EXPECT_TRUE(list.onlineHint);
        EXPECT_EQ(ids(list.team), std::vector<std::string>{"a"});
        EXPECT_EQ(list.ownHeader, "My Macs");
        EXPECT_TRUE(list.ownMacsHint);
    }
    {
        // Only spaces: searching, but nothing filtered.
        const auto list = peopleList(s, offlineTeam, {}, "  ");
        EXPECT_EQ(list.header, "Results");
        EXPECT_FALSE(list.onlineHint);
        EXPECT_EQ(ids(list.team), std::vector<std::string>{"a"});
        EXPECT_FALSE(list.ownHeader);
    }
    {
        const auto list = peopleList(s, {}, {mac}, "stu");
        EXPECT_FALSE(list.emptyState);
        EXPECT_TRUE(list.team.empty());
        EXPECT_EQ(list.ownHeader, "My Mac");
    }
    {
        const auto list = peopleList(s, {}, {}, "zz");
        ASSERT_TRUE(list.emptyState);
        EXPECT_EQ(*list.emptyState, (EmptyState{"magnifyingglass", "No one matches \"zz\"", std::nullopt, false}));
    }
    {
        const auto member = peopleList(s, {}, {}, "");
        EXPECT_EQ(member.emptyState->text, "Ask your team's admin to invite your colleagues.");
        EXPECT_FALSE(member.emptyState->inviteButton);
        s.role = TeamRole::admin;
        const auto admin = peopleList(s, {}, {mac, mac}, "");
        EXPECT_EQ(*admin.emptyState, (EmptyState{"person.2.slash", "No one else in your team yet",
                                                 "Invite your colleagues by email in Settings ▸ Team.", true}));
        EXPECT_EQ(admin.ownHeader, "My Macs");
    }
    CallSnapshot call;
    EXPECT_FALSE(callSectionTitle(call));
    call.phase = CallPhase::calling;
    call.participants = {"a"};
    EXPECT_EQ(callSectionTitle(call), "Ongoing Call");
    call.participants = {"a", "b"};
    EXPECT_EQ(callSectionTitle(call), "Group Call");
}

// The cards of the viewed Macs have their own heading, and the own-Mac list below keeps its own,
// though a viewed Mac is also one of that list.
TEST(PeopleListTest, TheViewedMacsAndTheOwnMacListEachHaveTheirHeading) {
    SessionSnapshot s;
    const auto studio = person("m", "Studio");
    const auto attic = person("n", "Attic");
    struct Row {
        const char* name;
        std::size_t viewed;
        std::vector<Person> own;
        std::string search;
        std::optional<std::string> viewingHeading;
        std::optional<std::string> ownHeading;
    };
    const Row rows[] = {
        {"nothing viewed", 0, {studio}, "", std::nullopt, "My Mac"},
        {"the one own Mac viewed", 1, {studio}, "", "My Mac", "My Mac"},
        {"two viewed, two listed", 2, {studio, attic}, "", "My Macs", "My Macs"},
        {"a search that hides the list", 1, {studio}, "zz", "My Mac", std::nullopt},
        {"two viewed, the list hidden", 2, {studio, attic}, "zz", "My Macs", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(peopleList(s, {}, row.own, row.search).ownHeader, row.ownHeading);
        EXPECT_EQ(viewingTitle(row.viewed), row.viewingHeading);
    }
}

using R = PersonRelation;
using A = RowControl::Action;

std::vector<A> actions(const PersonRowModel& row) {
    std::vector<A> out;
    for (const auto& c : row.controls) out.push_back(c.action);
    return out;
}

TEST(PersonRowTest, TenRelationsForAColleagueAndAnOwnMac) {
    struct Row {
        R relation;
        bool own;
        std::string status;
        Colour statusColour;
        Colour dot;
        std::vector<A> controls;
    };
    auto p = person("p", "Pat");
    p.appBuild = "812";
    const std::vector<Row> rows = {
        {R::available, false, "Available • Build 812", Colour::secondary, Colour::green, {A::requestScreen, A::ringAndShare, A::ring}},
        {R::available, true, "Your Mac • Build 812", Colour::secondary, Colour::green, {A::requestScreen}},
        {R::ringingThem, false, "Ringing...", Colour::orange, Colour::yellow, {A::none}},
        {R::inCallWithYou, false, "In call with you", Colour::orange, Colour::orange, {A::requestScreen, A::hangUp}},
        {R::inCallWithYou, true, "Showing you its screen", Colour::orange, Colour::orange, {A::showScreen, A::hangUp}},
        {R::inGroupCallWithYou, false, "In group call with you", Colour::orange, Colour::orange, {A::requestScreen}},
        {R::inGroupCallWithYou, true, "In group call with you", Colour::orange, Colour::orange, {}},
        {R::canBeAdded, false, "Available • Build 812", Colour::secondary, Colour::green, {A::addToCall}},
        {R::canBeAdded, true, "Your Mac • Build 812", Colour::secondary, Colour::green, {A::requestScreen}},
        {R::busy, false, "Available • Build 812", Colour::secondary, Colour::green, {}},
        {R::inAnotherCall, false, "In a call", Colour::orange, Colour::orange, {A::askToJoin}},
        {R::askingToJoin, false, "Asking to join...", Colour::orange, Colour::orange, {A::none}},
        {R::requestingScreen, false, "Asking for their screen...", Colour::orange, Colour::yellow, {A::none, A::cancelScreenRequest}},
        {R::offline, false, "Offline", Colour::secondary, Colour::gray, {}},
    };
    for (const auto& row : rows) {
        const auto m = personRow(p, std::nullopt, row.own, false, false, row.relation);
        EXPECT_EQ(m.status, row.status) << static_cast<int>(row.relation) << row.own;
        EXPECT_EQ(m.statusColour, row.statusColour) << static_cast<int>(row.relation);
        EXPECT_EQ(m.dot, row.dot) << static_cast<int>(row.relation);
        EXPECT_EQ(actions(m), row.controls) << static_cast<int>(row.relation) << row.own;
        EXPECT_EQ(m.dimmed, row.relation == R::offline);
    }
}

TEST(PersonRowTest, AwaySharingAndTitles) {
    auto p = person("p", "Pat");
    p.isAway = true;
    const auto away = personRow(p, std::string("Pat's Mac"), false, false, false, R::available);
    EXPECT_EQ(away.title, "Pat's Mac");
    EXPECT_EQ(away.status, "Away zz");
    EXPECT_EQ(away.statusColour, Colour::yellow);
    EXPECT_EQ(away.dot, Colour::yellow);
    EXPECT_EQ(away.controls.size(), 3u);
    const auto ring = away.controls.back();
    EXPECT_EQ(ring, (RowControl{RowControl::Kind::icon, "phone.fill", "", Colour::green, "Ring", true, A::ring}));

    const auto sharing = personRow(p, std::nullopt, false, true, false, R::inGroupCallWithYou);
    EXPECT_EQ(sharing.status, "Sharing their screen");
    EXPECT_EQ(sharing.controls.at(0).help, "Show their screen again");
    EXPECT_EQ(sharing.controls.at(0).tint, Colour::orange);

    p.isOnline = false;
    const auto hangUpOnly = personRow(p, std::nullopt, false, false, false, R::inCallWithYou);
    EXPECT_EQ(actions(hangUpOnly), std::vector<A>{A::hangUp});
    EXPECT_EQ(hangUpOnly.controls[0].help, "Hang up");
    const auto ownWithWindow = personRow(p, std::nullopt, true, false, true, R::inGroupCallWithYou);
    EXPECT_EQ(ownWithWindow.controls.at(0).help, "Show its screen window");
    EXPECT_EQ(viewingRowDetail(false), "Connecting...");
    EXPECT_EQ(viewingRowDetail(true), "Screen only • calls stay available");
}

TEST(SmallViews, ViewingCardsAndGuestCode) {
    EXPECT_EQ(viewingCard("Studio", false),
              (ViewingCard{"Studio", "Connecting...", "Show the screen window"}));
    EXPECT_EQ(viewingCard("Studio", true),
              (ViewingCard{"Studio", "Screen only \u2022 calls stay available", "Show the screen window"}));
    EXPECT_EQ(sharingCard(), (ViewingCard{"This Mac is showing its screen", "Screen only \u2022 calls stay available",
                                          "Show what you are sharing"}));

    struct Case {
        std::optional<std::string> code;
        std::string shown;
        bool asks;
    };
    // The code is shown exactly as made, spaces and case kept; an empty code is still a code.
    for (const Case& c : std::vector<Case>{{std::nullopt, "\u2013\u2013\u2013 \u2013\u2013\u2013", true},
                                           {"ab3k-9xq2", "ab3k-9xq2", false},
                                           {" AB3K-9XQ2 ", " AB3K-9XQ2 ", false},
                                           {"", "", false}}) {
        EXPECT_EQ(guestCodeText(c.code), c.shown);
        EXPECT_EQ(guestInviteAsksOnOpen(c.code), c.asks);
    }
}

TEST(SmallViews, AvatarInitialAndLevelBar) {
    EXPECT_EQ(avatarInitial("bo"), "B");
    EXPECT_EQ(avatarInitial("\u00e9mile"), "\u00c9");
    EXPECT_EQ(avatarInitial(""), "");
    EXPECT_EQ(levelFill(-0.5f, 30), 0.0);
    EXPECT_EQ(levelFill(0.5f, 30), 15.0);
    EXPECT_EQ(levelFill(2.0f, 30), 30.0);
}

}  // namespace
}  // namespace Orbenvaile::main_window
