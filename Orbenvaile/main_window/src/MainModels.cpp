#include "Orbenvaile/main_window/MainModels.hpp"

#include <unicode/normalizer2.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace Orbenvaile::main_window {

Status mainStatus(const SessionSnapshot& session, const CallSnapshot& call) {
    if (session.connection == ConnectionState::connecting) return {"Reconnecting…", Colour::red};
    if (session.connection == ConnectionState::offline) return {"Disconnected", Colour::red};
    switch (call.phase) {
        case CallPhase::calling: return {"Calling...", Colour::orange};
        case CallPhase::connecting: return {"Ringing...", Colour::orange};
        case CallPhase::connected: return {"In Call", Colour::orange};
        case CallPhase::idle: break;
    }
    return {"Online", session.isAway ? Colour::yellow : Colour::green};
}

namespace {

icu::UnicodeString folded(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = composed;
    }
    s.foldCase();
    return s;
}

}  // namespace

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return folded(text).indexOf(folded(part)) >= 0;
}

std::vector<Person> filtered(const std::vector<Person>& people, const std::string& searchText) {
    const auto query = trimSpacesAndTabs(searchText);
    if (query.empty()) return people;
    std::vector<Person> out;
    for (const auto& p : people) {
        if (containsIgnoringCase(p.name, query) || containsIgnoringCase(p.deviceName.value_or(""), query)) {
            out.push_back(p);
        }
    }
    return out;
}

std::string myMacsTitle(std::size_t count) { return count == 1 ? "My Mac" : "My Macs"; }

std::optional<std::string> viewingTitle(std::size_t viewed) {
    if (viewed == 0) return std::nullopt;
    return myMacsTitle(viewed);
}

std::optional<std::string> callSectionTitle(const CallSnapshot& call) {
    if (call.phase == CallPhase::idle) return std::nullopt;
    return call.participants.size() < 2 ? "Ongoing Call" : "Group Call";
}

PeopleList peopleList(const SessionSnapshot& session, const std::vector<Person>& teamPeople,
                      const std::vector<Person>& ownMacs, const std::string& searchText) {
    const bool searching = !searchText.empty();
    PeopleList list;
    list.header = searching ? "Results" : "People";
    list.listingProblem = session.listingProblem;
    const auto team = filtered(teamPeople, searchText);
    const auto own = filtered(ownMacs, searchText);
    if (!team.empty() || (searching && !own.empty())) {
        list.onlineHint = !searching && std::none_of(team.begin(), team.end(), [](const Person& p) { return p.isOnline; });
        list.team = team;
    } else {
        EmptyState empty;
        empty.symbol = searching ? "magnifyingglass" : "person.2.slash";
        empty.title = searching ? "No one matches \"" + searchText + "\"" : "No one else in your team yet";
        if (!searching) {
            if (session.role == TeamRole::admin) {
                empty.text = "Invite your colleagues by email in Settings ▸ Team.";
                empty.inviteButton = true;
            } else {
                empty.text = "Ask your team's admin to invite your colleagues.";
            }
        }
        list.emptyState = empty;
    }
    if (!own.empty()) {
        list.ownHeader = myMacsTitle(own.size());
        list.ownMacs = own;
    } else if (!searching) {
        list.ownHeader = "My Macs";
        list.ownMacsHint = true;
    }
    return list;
}

namespace {

using R = PersonRelation;
using K = RowControl::Kind;
using A = RowControl::Action;

// The picture's badge and the status line's colour.
void rowColours(PersonRowModel& row, const Person& person, PersonRelation relation) {
    if (relation == R::available || relation == R::canBeAdded || relation == R::busy) {
        row.dot = person.isAway ? Colour::yellow : Colour::green;
        row.statusColour = person.isAway ? Colour::yellow : Colour::secondary;
    } else if (relation == R::ringingThem || relation == R::requestingScreen) {
        row.dot = Colour::yellow;
        row.statusColour = Colour::orange;
    } else if (relation == R::offline) {
        row.dot = Colour::gray;
        row.statusColour = Colour::secondary;
    } else {
        row.dot = Colour::orange;
        row.statusColour = Colour::orange;
    }
}

std::string rowStatus(const Person& person, bool isOwnDevice, bool isSharingToYou, PersonRelation relation) {
    const std::string build = person.appBuild ? " • Build " + *person.appBuild : std::string();
    switch (relation) {
        case R::available:
        case R::canBeAdded:
        case R::busy: return person.isAway ? "Away zz" : (isOwnDevice ? "Your Mac" : "Available") + build;
        case R::ringingThem: return "Ringing...";
        case R::inCallWithYou:
            return isSharingToYou ? "Sharing their screen" : (isOwnDevice ? "Showing you its screen" : "In call with you");
        case R::inGroupCallWithYou: return isSharingToYou ? "Sharing their screen" : "In group call with you";
        case R::inAnotherCall: return "In a call";
        case R::askingToJoin: return "Asking to join...";
        case R::requestingScreen: return "Asking for their screen...";
        case R::offline: return "Offline";
    }
    return {};
}

// The screen button of a row in a call with you; in a group call an own Mac offers it only while
// its screen window is open.
std::optional<RowControl> screenButton(const Person& person, bool isOwnDevice, bool isSharingToYou,
                                       bool hasScreenWindow, bool group) {
    if (isSharingToYou) return RowControl{K::icon, "macwindow", "", Colour::orange, "Show their screen again", false, A::showScreen};
    if (isOwnDevice) {
        if (group && !hasScreenWindow) return std::nullopt;
        return RowControl{K::icon, "macwindow", "", Colour::blue, "Show its screen window", false, A::showScreen};
    }
    if (person.isOnline) {
        return RowControl{K::icon, "eye", "", Colour::secondary, "Ask them to share their screen", false, A::requestScreen};
    }
    return std::nullopt;
}

std::vector<RowControl> rowControls(const Person& person, bool isOwnDevice, bool isSharingToYou, bool hasScreenWindow,
                                    PersonRelation relation) {
    const RowControl control{K::pill, "cursorarrow.click", "Control", Colour::primary, "", false, A::requestScreen};
    const RowControl spinner{K::spinner, "", "", Colour::secondary, "", false, A::none};
    std::vector<RowControl> controls;
    switch (relation) {
        case R::available:
            if (isOwnDevice) return {control};
            return {{K::icon, "eye", "", Colour::secondary, "Ask to see their screen (they must accept)", false, A::requestScreen},
                    {K::icon, "rectangle.inset.filled.and.person.filled", "", Colour::secondary, "Ring and share your screen", false, A::ringAndShare},
                    {K::icon, "phone.fill", "", Colour::green, "Ring", true, A::ring}};
        case R::ringingThem:
        case R::askingToJoin: return {spinner};
        case R::inCallWithYou:
            if (auto b = screenButton(person, isOwnDevice, isSharingToYou, hasScreenWindow, false)) controls.push_back(*b);
            controls.push_back(isOwnDevice ? RowControl{K::icon, "xmark", "", Colour::red, "Stop viewing", true, A::hangUp}
                                           : RowControl{K::icon, "phone.down.fill", "", Colour::red, "Hang up", true, A::hangUp});
            return controls;
        case R::inGroupCallWithYou:
            if (auto b = screenButton(person, isOwnDevice, isSharingToYou, hasScreenWindow, true)) controls.push_back(*b);
            return controls;
        case R::canBeAdded:
            return {isOwnDevice ? control : RowControl{K::pill, "person.badge.plus", "Add", Colour::primary, "", false, A::addToCall}};
        case R::inAnotherCall: return {{K::pill, "bell.badge", "Ask to join", Colour::primary, "", false, A::askToJoin}};
        case R::requestingScreen:
            return {spinner, {K::icon, "xmark", "", Colour::secondary, "Withdraw the request", false, A::cancelScreenRequest}};
        case R::busy:
        case R::offline: break;
    }
    return controls;
}

}  // namespace

PersonRowModel personRow(const Person& person, const std::optional<std::string>& displayName, bool isOwnDevice,
                         bool isSharingToYou, bool hasScreenWindow, PersonRelation relation) {
    PersonRowModel row;
    row.title = displayName.value_or(person.name);
    row.dimmed = row.titleSecondary = relation == R::offline;
    rowColours(row, person, relation);
    row.status = rowStatus(person, isOwnDevice, isSharingToYou, relation);
    row.controls = rowControls(person, isOwnDevice, isSharingToYou, hasScreenWindow, relation);
    return row;
}

std::string viewingRowDetail(bool connected) {
    return connected ? "Screen only • calls stay available" : "Connecting...";
}

ViewingCard viewingCard(const std::string& macName, bool connected) {
    return {macName, viewingRowDetail(connected), "Show the screen window"};
}

ViewingCard sharingCard() { return {"This Mac is showing its screen", viewingRowDetail(true), "Show what you are sharing"}; }

std::string guestCodeText(const std::optional<std::string>& code) {
    return code ? *code : "\u2013\u2013\u2013 \u2013\u2013\u2013";
}

SidebarBadge sidebarBadge(long long count) {
    if (count <= 0) return {std::nullopt, ""};
    const auto n = std::to_string(count);
    return {n, n + " new"};
}

RoleBadgeModel roleBadge(TeamRole role, bool chevron) {
    return role == TeamRole::admin ? RoleBadgeModel{"Admin", Colour::orange, chevron}
                                   : RoleBadgeModel{"Member", Colour::secondary, chevron};
}

MissedRowStyle missedRowStyle(const MissedCall& call) {
    return {call.isViewed ? Colour::secondary : Colour::primary, !call.isViewed};
}

std::string relativeTime(WallTime when, WallTime now, const std::string& locale) {
    const double seconds = std::chrono::duration<double>(when - now).count();
    const double size = std::abs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double value = seconds;
    if (size >= 7 * 86400.0) {
        unit = UDAT_REL_UNIT_WEEK;
        value = seconds / (7 * 86400.0);
    } else if (size >= 86400.0) {
        unit = UDAT_REL_UNIT_DAY;
        value = seconds / 86400.0;
    } else if (size >= 3600.0) {
        unit = UDAT_REL_UNIT_HOUR;
        value = seconds / 3600.0;
    } else if (size >= 60.0) {
        unit = UDAT_REL_UNIT_MINUTE;
        value = seconds / 60.0;
    }
    value = std::trunc(value);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.formatNumeric(value, unit, out, status);
    if (U_FAILURE(status)) return {};
    std::string text;
    out.toUTF8String(text);
    return text;
}

IndicatorTexts indicatorTexts(const std::string& name, const std::string& shortcut, bool inputHeld) {
    const std::string message = inputHeld ? name + " controls this Mac: their input waits until you answer"
                                          : name + " is controlling this Mac";
    if (shortcut.empty())
        return {message, "Stop", "Take control back", "Stop " + name + " controlling this Mac"};
    return {message, "Stop  " + shortcut, "Take control back (" + shortcut + " works anywhere)",
            "Stop " + name + " controlling this Mac"};
}

std::string avatarInitial(const std::string& name) {
    if (name.empty()) return {};
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(name);
    const int32_t end = s.moveIndex32(0, 1);
    icu::UnicodeString first(s, 0, end);
    first.toUpper();
    std::string out;
    first.toUTF8String(out);
    return out;
}

double levelFill(float level, double width) {
    const double clamped = std::clamp(static_cast<double>(level), 0.0, 1.0);
    return clamped * width;
}

}  // namespace Orbenvaile::main_window
