#include <gtest/gtest.h>

#include "Orbenvaile/main_window/MainModels.hpp"

namespace Orbenvaile::main_window {
namespace {

TEST(Popover, TheRootFollowsTheSessionState) {
    EXPECT_EQ(rootScreen(SessionState::restoring), PopoverScreen::login);
    EXPECT_EQ(rootScreen(SessionState::signedOut), PopoverScreen::login);
    EXPECT_EQ(rootScreen(SessionState::signingIn), PopoverScreen::login);
    EXPECT_EQ(rootScreen(SessionState::noTeam), PopoverScreen::company);
    EXPECT_EQ(rootScreen(SessionState::ready), PopoverScreen::main);
}

TEST(Popover, SignInIsBusyWhileRestoringOrSigningIn) {
    struct Row {
        SessionState state;
        ConnectionState connection;
        bool busy;
        std::string subtitle;
        bool signOut;
    };
    const std::vector<Row> rows = {
        {SessionState::restoring, ConnectionState::connecting, true, "Connecting...", true},
        // A saved sign-in kept while the service cannot be reached says so, and can be let go.
        {SessionState::restoring, ConnectionState::offline, true, "Offline. Trying again…", true},
        {SessionState::signingIn, ConnectionState::offline, true, "Connecting...", true},
        {SessionState::signedOut, ConnectionState::offline, false, "Sign in to see your colleagues", false},
    };
    for (const Row& row : rows) {
        SessionSnapshot s;
        s.state = row.state;
        s.connection = row.connection;
        s.notice = "note";
        const auto screen = loginScreen(s, std::string("Earlier failure"));
        EXPECT_EQ(screen.isBusy, row.busy) << row.subtitle;
        EXPECT_EQ(screen.subtitle, row.subtitle);
        EXPECT_EQ(screen.buttons.size(), row.busy ? 0u : 2u);
        EXPECT_EQ(screen.offersSignOut, row.signOut) << row.subtitle;
        EXPECT_EQ(screen.notice, "note");
        EXPECT_EQ(screen.failure, "Earlier failure");
    }
}

TEST(Company, ANameNeedsTwoCharactersAfterTrimmingSpacesAndTabs) {
    struct Row {
        std::string typed;
        bool enabled;
        std::string asked;
    };
    const std::vector<Row> rows = {{" a ", false, ""}, {"ab", true, "ab"}, {"\t ab \t", true, "ab"},
                                   {"é", false, ""},   {"e\u0301e\u0301", true, "e\u0301e\u0301"},
                                   {"a\n", true, "a\n"}};
    for (const auto& row : rows) {
        CompanyScreen screen;
        screen.companyName = row.typed;
        EXPECT_EQ(screen.createEnabled(), row.enabled) << row.typed;
        std::vector<std::string> asked;
        screen.createTeam([&](std::string name) { asked.push_back(name); });
        EXPECT_EQ(asked, row.enabled ? std::vector<std::string>{row.asked} : std::vector<std::string>{}) << row.typed;
        EXPECT_EQ(screen.isCreating, row.enabled);
        EXPECT_EQ(screen.companyName, row.typed);
    }
}

// Return while a creation runs must not ask for a second team.
TEST(Company, ReturnDuringACreationDoesNothingAndTheErrorReEnables) {
    CompanyScreen screen;
    screen.companyName = "Acme";
    int asked = 0;
    const auto create = [&](std::string) { ++asked; };
    screen.createTeam(create);
    screen.createTeam(create);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(screen.createTitle(), "Creating…");
    EXPECT_FALSE(screen.createEnabled());

    std::optional<std::string> failure = "That name is taken.";
    screen.dismissError(failure);
    EXPECT_FALSE(failure);
    EXPECT_EQ(screen.createTitle(), "Create");
    screen.createTeam(create);
    EXPECT_EQ(asked, 2);
    screen.teamChanged();
    EXPECT_FALSE(screen.isCreating);
}

TEST(Company, Texts) {
    SessionSnapshot s;
    EXPECT_EQ(CompanyScreen::welcome(s), "Welcome, there");
    EXPECT_EQ(CompanyScreen::email(s), "");
    EXPECT_EQ(CompanyScreen::noTeamText(s),
              "This account is not part of a team yet. Once an admin invites your email, the invitation shows here.");
    s.account = Account{"u1", "", "ann@example.com", std::nullopt, SignInProvider::apple};
    EXPECT_EQ(CompanyScreen::welcome(s), "Welcome, ");
    s.invites = {{"t1", "Acme", std::string("Bo")}, {"t2", "Beta", std::nullopt}};
    const auto cards = CompanyScreen::invitations(s);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].title, "Invitation to Acme");
    EXPECT_EQ(cards[0].from, "From Bo");
    EXPECT_FALSE(cards[1].from);
}

}  // namespace
}  // namespace Orbenvaile::main_window
