// The popover's screens as plain view models: the root's choice, the sign-in screen and the team
// welcome screen with its team creation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile::main_window {

enum class Colour { primary, secondary, red, orange, yellow, green, blue, black, white, gray };

enum class PopoverScreen { login, company, main };
PopoverScreen rootScreen(SessionState state);

// The size every screen of the popover is framed to.
inline constexpr double popoverWidth = 470;
inline constexpr double popoverHeight = 540;

struct SignInButton {
    std::string title;
    std::string symbol;
    Colour fill;
    SignInProvider provider;
};

struct LoginScreen {
    bool isBusy = false;
    std::string subtitle;
    // Shown only while not busy.
    std::vector<SignInButton> buttons;
    std::optional<std::string> notice;
    std::optional<std::string> failure;  // red, under the buttons
    // "Sign out", in every state but signed out: a saved sign-in being restored can be let go.
    bool offersSignOut = false;
};
// The subtitle while a saved sign-in is restored and the account service cannot be reached.
inline constexpr const char* restoringOffline = "Offline. Trying again…";
LoginScreen loginScreen(const SessionSnapshot& session, const std::optional<std::string>& failureMessage);

// Spaces and tabs off both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text);

struct InvitationCard {
    std::string teamID;
    std::string title;                 // "Invitation to …"
    std::optional<std::string> from;   // "From …"
};

// The team welcome screen with its local state.
class CompanyScreen {
public:
    std::string companyName;
    bool isCreating = false;

    // Asks for a team of the trimmed name when it has 2 characters or more and no creation runs:
    // Return while a creation runs does nothing, like the disabled button.
    void createTeam(const std::function<void(std::string)>& create);
    bool createEnabled() const;
    std::string createTitle() const { return isCreating ? "Creating…" : "Create"; }
    // The team changed (by value): the creation is over.
    void teamChanged() { isCreating = false; }
    // "OK" in the "Error" alert: clears the message and re-enables creation.
    void dismissError(std::optional<std::string>& failureMessage);

    static std::string welcome(const SessionSnapshot& session);
    static std::string email(const SessionSnapshot& session);
    static std::vector<InvitationCard> invitations(const SessionSnapshot& session);
    // The card without the right to create a team.
    static std::string noTeamText(const SessionSnapshot& session);
};

}  // namespace Orbenvaile::main_window
