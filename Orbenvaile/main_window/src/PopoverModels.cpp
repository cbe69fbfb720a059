#include "Orbenvaile/main_window/PopoverModels.hpp"

#include "Orbenvaile/LiveLog/CleanText.hpp"

namespace Orbenvaile::main_window {

PopoverScreen rootScreen(SessionState state) {
    switch (state) {
        case SessionState::noTeam: return PopoverScreen::company;
        case SessionState::ready: return PopoverScreen::main;
        case SessionState::restoring:
        case SessionState::signedOut:
        case SessionState::signingIn: return PopoverScreen::login;
    }
    return PopoverScreen::login;
}

LoginScreen loginScreen(const SessionSnapshot& session, const std::optional<std::string>& failureMessage) {
    LoginScreen s;
    s.isBusy = session.state == SessionState::restoring || session.state == SessionState::signingIn;
    s.subtitle = s.isBusy ? "Connecting..." : "Sign in to see your colleagues";
    if (session.state == SessionState::restoring && session.connection == ConnectionState::offline)
        s.subtitle = restoringOffline;
    s.offersSignOut = session.state != SessionState::signedOut;
    if (!s.isBusy) {
        s.buttons = {{"Sign in with Apple", "apple.logo", Colour::black, SignInProvider::apple},
                     {"Continue with Google", "g.circle.fill", Colour::blue, SignInProvider::google}};
    }
    s.notice = session.notice;
    s.failure = failureMessage;
    return s;
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool CompanyScreen::createEnabled() const {
    return !isCreating && graphemeCount(trimSpacesAndTabs(companyName)) >= 2;
}

void CompanyScreen::createTeam(const std::function<void(std::string)>& create) {
    if (isCreating) return;
    const auto name = trimSpacesAndTabs(companyName);
    if (graphemeCount(name) < 2) return;
    isCreating = true;
    create(name);
}

void CompanyScreen::dismissError(std::optional<std::string>& failureMessage) {
    failureMessage.reset();
    isCreating = false;
}

std::string CompanyScreen::welcome(const SessionSnapshot& session) {
    return "Welcome, " + (session.account ? session.account->name : std::string("there"));
}

std::string CompanyScreen::email(const SessionSnapshot& session) {
    return session.account ? session.account->email : std::string();
}

std::vector<InvitationCard> CompanyScreen::invitations(const SessionSnapshot& session) {
    std::vector<InvitationCard> cards;
    for (const auto& invite : session.invites) {
        InvitationCard card{invite.teamID, "Invitation to " + invite.teamName, std::nullopt};
        if (invite.invitedBy) card.from = "From " + *invite.invitedBy;
        cards.push_back(std::move(card));
    }
    return cards;
}

std::string CompanyScreen::noTeamText(const SessionSnapshot& session) {
    return "This account is not part of a team yet. Once an admin invites " +
           (session.account ? session.account->email : std::string("your email")) + ", the invitation shows here.";
}

}  // namespace Orbenvaile::main_window
