// The main window as plain view models: the status under the avatar, the people search, the list's
// sections and hints, the person row (status, colours, controls), the avatar tile and the level bar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile::main_window {

struct Status {
    std::string text;
    Colour colour;
    bool operator==(const Status&) const = default;
};
Status mainStatus(const SessionSnapshot& session, const CallSnapshot& call);

// Keeps, in order, the people whose name or device name holds the trimmed search text, ignoring
// case; e-mail addresses are not searched. A search of only spaces keeps everyone.
std::vector<Person> filtered(const std::vector<Person>& people, const std::string& searchText);
// Case-insensitive containment, after composing both texts.
bool containsIgnoringCase(const std::string& text, const std::string& part);

inline const std::string onlineHint =
    "No one else is online right now. Colleagues show as available as soon as they open Orbenvaile.";
inline const std::string ownMacsHint =
    "Your other Macs show here. Open Orbenvaile on them and sign in with this account to view and control them "
    "from this one.";

// The empty state of the people list.
struct EmptyState {
    std::string symbol;
    std::string title;
    std::optional<std::string> text;
    bool inviteButton = false;
    bool operator==(const EmptyState&) const = default;
};

// What the list shows below its "People" header.
struct PeopleList {
    std::string header;  // "People" or "Results"
    std::optional<std::string> listingProblem;
    bool onlineHint = false;
    std::vector<Person> team;             // one row each
    std::optional<EmptyState> emptyState;
    std::optional<std::string> ownHeader;  // "My Mac" or "My Macs"
    std::vector<Person> ownMacs;
    bool ownMacsHint = false;
};
PeopleList peopleList(const SessionSnapshot& session, const std::vector<Person>& teamPeople,
                      const std::vector<Person>& ownMacs, const std::string& searchText);
// "Ongoing Call" below two participants, else "Group Call"; none while idle.
std::optional<std::string> callSectionTitle(const CallSnapshot& call);
std::string myMacsTitle(std::size_t count);
// The heading over the cards of the own Macs being viewed, whatever the own-Mac list below says;
// none without a card.
std::optional<std::string> viewingTitle(std::size_t viewed);

// One trailing control of a person row.
struct RowControl {
    enum class Kind { icon, pill, spinner };
    enum class Action { none, showScreen, ring, ringAndShare, addToCall, askToJoin, requestScreen, cancelScreenRequest, hangUp };
    Kind kind = Kind::icon;
    std::string symbol;
    std::string title;  // pills only
    Colour tint = Colour::secondary;
    std::string help;
    bool filled = false;
    Action action = Action::none;
    bool operator==(const RowControl&) const = default;
};

struct PersonRowModel {
    std::string title;
    std::string status;
    Colour statusColour;  // of the status line
    Colour dot;           // the picture's badge
    bool dimmed = false;  // offline: grey and half transparent
    bool titleSecondary = false;
    std::vector<RowControl> controls;
    bool operator==(const PersonRowModel&) const = default;
};
PersonRowModel personRow(const Person& person, const std::optional<std::string>& displayName, bool isOwnDevice,
                         bool isSharingToYou, bool hasScreenWindow, PersonRelation relation);

// The own-Mac viewing card's second line.
std::string viewingRowDetail(bool connected);

// A viewing card: one of this account's Macs being viewed, or this Mac's own screen while others
// watch it.
struct ViewingCard {
    std::string name;
    std::string detail;
    std::string reopenHelp;  // the reopen button's tooltip
    bool operator==(const ViewingCard&) const = default;
};
ViewingCard viewingCard(const std::string& macName, bool connected);
ViewingCard sharingCard();
inline const std::string stopViewingHelp = "Stop viewing";

// The guest invitation popover.
inline const std::string guestInviteTitle = "Invite a guest";
inline const std::string guestInviteNote =
    "Give this code to someone outside your team. You are asked before they see anything.";
// The code exactly as the core made it, or "––– –––" while there is none.
std::string guestCodeText(const std::optional<std::string>& code);
// Opening the popover asks for a code only while none is held.
inline bool guestInviteAsksOnOpen(const std::optional<std::string>& code) { return !code.has_value(); }

// The missed-calls sheet: its empty state, or its rows and "Clear all".
inline const std::string noMissedCalls = "No missed calls";
inline const std::string noMissedCallsText =
    "Calls you do not answer show here, so you can ring back from the People list.";
struct MissedRowStyle {
    Colour name;
    bool dot;  // a red dot while not viewed
    bool operator==(const MissedRowStyle&) const = default;
};
MissedRowStyle missedRowStyle(const MissedCall& call);
// When a call was, relative to now, in words and in the largest whole unit ("2 minutes ago");
// `locale` names the language, the user's when empty.
std::string relativeTime(WallTime when, WallTime now, const std::string& locale = {});

// The control indicator's texts for the controller's name and the shortcut (empty where none
// works); with `inputHeld`, the message says the controller's input is held back while the person
// is asked.
struct IndicatorTexts {
    std::string message;
    std::string button;
    std::string tooltip;
    std::string accessibility;
    bool operator==(const IndicatorTexts&) const = default;
};
IndicatorTexts indicatorTexts(const std::string& name, const std::string& shortcut, bool inputHeld = false);

// The sidebar's count: shown only above 0, read as the count and " new".
struct SidebarBadge {
    std::optional<std::string> text;
    std::string accessibilityValue;
    bool operator==(const SidebarBadge&) const = default;
};
SidebarBadge sidebarBadge(long long count);

// A team role's badge.
struct RoleBadgeModel {
    std::string text;
    Colour colour;
    bool chevron;
    bool operator==(const RoleBadgeModel&) const = default;
};
RoleBadgeModel roleBadge(TeamRole role, bool chevron);

// The avatar tile's letter: the name's first character, upper-cased; empty for an empty name.
std::string avatarInitial(const std::string& name);
// The level bar's filled width: the level clamped to 0 … 1 times the width.
double levelFill(float level, double width);

}  // namespace Orbenvaile::main_window
