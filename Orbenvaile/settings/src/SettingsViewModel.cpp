#include "Orbenvaile/settings/SettingsViewModel.hpp"

#include "Orbenvaile/model/AppModel.hpp"

#include <algorithm>

namespace Orbenvaile::settings {

StatusText connectionStatus(ConnectionState connection, CallPhase phase) {
    if (connection == ConnectionState::connecting) return {"Reconnecting…", Tint::red};
    if (connection == ConnectionState::offline) return {"Disconnected", Tint::red};
    switch (phase) {
        case CallPhase::calling: return {"Calling...", Tint::orange};
        case CallPhase::connecting: return {"Ringing...", Tint::orange};
        case CallPhase::connected: return {"In a call", Tint::orange};
        case CallPhase::idle: break;
    }
    return {"Online", Tint::green};
}

std::string accountLine(const SessionSnapshot& session) {
    return session.account ? session.account->email : std::string("Not signed in");
}

bool showsTeamSection(const SessionSnapshot& session) { return session.team && session.account; }

bool showsConnectionSignOut(const SessionSnapshot& session) {
    return session.state != SessionState::signedOut && !showsTeamSection(session);
}

std::string membersLabel(std::size_t count) { return "MEMBERS · " + std::to_string(count); }

RoleControl roleControl(const SessionSnapshot& session, const TeamMember& member) {
    const bool self = session.account && session.account->uid == member.uid;
    if (session.role == TeamRole::admin && !self)
        return {RoleControl::Kind::menu,
                "Role of " + member.name + ": " + (member.role == TeamRole::admin ? "Admin" : "Member")};
    if (member.role == TeamRole::admin) return {RoleControl::Kind::adminBadge, {}};
    return {};
}

std::vector<bool> dividersAfter(const std::vector<TeamMember>& members) {
    std::vector<bool> out;
    for (const auto& m : members) out.push_back(m.uid != members.back().uid);
    return out;
}

bool showsInviteBlock(const SessionSnapshot& session) { return session.role == TeamRole::admin; }

bool inviteEnabled(const std::string& text) { return text.find('@') != std::string::npos; }

std::optional<std::string> inviteAddress(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (trimmed.find('@') == std::string::npos) return std::nullopt;
    return trimmed;
}

std::string withdrawLabel(const std::string& email) { return "Withdraw the invitation to " + email; }

Caption openAtLoginCaption(const std::optional<std::string>& error) {
    if (error) return {*error, true};
    return {"Orbenvaile starts when you log in, so this Mac can be reached without opening it first.", false};
}

Caption relaunchCaption(const std::optional<std::string>& error) {
    if (error) return {*error, true};
    return {"A small background item reopens Orbenvaile after a crash, so this Mac stays reachable. Quitting "
            "Orbenvaile yourself leaves it closed. macOS lists it in Login Items.",
            false};
}

std::string unattendedExplanation(ControlServiceState helper) {
    std::string text =
        "Your own Macs, signed in to your account and with your own-devices password, can connect without anyone "
        "here accepting.";
    if (helper == ControlServiceState::needsPermission)
        text += std::string(" Control also needs the ") + controlRowTitle + " permission (Permissions, below).";
    return text;
}

std::string macNameText(const std::optional<std::string>& computerName) {
    return computerName && !computerName->empty() ? *computerName : std::string("This Mac");
}

std::string deviceIDText(const std::string& deviceID) { return deviceID.empty() ? std::string("—") : deviceID; }

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

PermissionRow granted(std::string title) {
    return {std::move(title), "checkmark.circle.fill", Tint::green, "Granted", std::nullopt};
}

// Where the desktop has its own settings program, a refused permission offers it.
std::optional<PermissionButton> settingsButton(const DesktopAccess& desktop) {
    if (!desktop.settingsApp) return std::nullopt;
    return PermissionButton{"Open System Settings", false, PermissionButton::Action::openSettings};
}

PermissionRow capture(const char* title, int status, const char* need, PermissionButton::Action request,
                      const DesktopAccess& desktop) {
    if (status == 3) return granted(title);
    if (status == 0)
        return {title, "questionmark.circle.fill", Tint::orange, "Not asked yet", PermissionButton{"Allow", true, request}};
    return {title, "xmark.circle.fill", Tint::red, "Denied: " + lowered(need), settingsButton(desktop)};
}

PermissionRow screenRow(const PermissionFacts& facts) {
    const char* title = "Screen capture";
    if (!facts.screenRecording)
        return {title, "xmark.circle.fill", Tint::red, "Denied: needed to share your screen", settingsButton(facts.desktop)};
    if (facts.desktop.wayland)
        return {title, "questionmark.circle.fill", Tint::blue, "The desktop asks when sharing starts", std::nullopt};
    PermissionRow row = granted(title);
    row.thisSession = "This X11 session lets Orbenvaile capture the screen.";
    return row;
}

PermissionRow controlRow(const PermissionFacts& facts) {
    using C = DesktopAccess::Control;
    const C way = facts.desktop.control;
    if (facts.helper == ControlServiceState::ready && way != C::none) {
        const char* through = way == C::xtest    ? "Through XTEST on this X11 session."
                              : way == C::portal ? "Through the desktop's portal on this Wayland session."
                                                 : "Through the compositor on this Wayland session.";
        return {controlRowTitle, "checkmark.circle.fill", Tint::green, "Granted: people you allow can control this Mac",
                std::nullopt, through};
    }
    std::string why;
    switch (way) {
        case C::xtest: why = "XTEST is not available on this display."; break;
        case C::portal: why = "The desktop's portal has not allowed input yet."; break;
        case C::compositor: why = "The compositor does not take input from Orbenvaile now."; break;
        case C::none: why = "This desktop offers no way to take input (no remote desktop portal, no virtual input)."; break;
    }
    // Offered only where asking again can change the answer: an X server has XTEST from its start
    // or never, and a desktop without a way to take input has nothing to ask.
    std::optional<PermissionButton> again;
    if (way == C::portal || way == C::compositor)
        again = PermissionButton{"Grant Access…", false, PermissionButton::Action::grantAccessibility};
    return {controlRowTitle, "exclamationmark.circle.fill", Tint::orange,
            "Needed to let people you allow control this Mac, and for the curtain. Without it this Mac can be viewed, "
            "not controlled",
            again, why};
}

}  // namespace

std::vector<PermissionRow> permissionRows(const PermissionFacts& facts) {
    std::vector<PermissionRow> rows;
    if (facts.hasMicrophone)
        rows.push_back(capture("Microphone", facts.microphone, "Needed to talk in calls",
                               PermissionButton::Action::requestMicrophone, facts.desktop));
    else
        rows.push_back({"Microphone", "mic.slash", Tint::secondary, noMicrophone, std::nullopt});
    if (facts.hasCamera)
        rows.push_back(capture("Camera", facts.camera, "Needed to show your face in calls",
                               PermissionButton::Action::requestCamera, facts.desktop));
    else
        rows.push_back({"Camera", "video.slash", Tint::secondary, noCamera, std::nullopt});
    rows.push_back(screenRow(facts));
    rows.push_back(controlRow(facts));
    return rows;
}

std::optional<std::string> permissionFootnote(int microphone, bool screenRecording) {
    if (microphone == 3 && screenRecording) return std::nullopt;
    return std::string("After changing a permission in System Settings, macOS may ask you to relaunch Orbenvaile.");
}

std::vector<Choice> frameRateChoices() {
    std::vector<Choice> out;
    for (const double rate : {0.25, 0.5, 1.0, 2.0, 3.0, 5.0, 8.0, 12.0}) out.push_back({fpsLabel(rate), rate});
    return out;
}

int bandwidthMbit(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::low: return 1;
        case VideoQuality::medium: return 3;
        case VideoQuality::high: return 4;
    }
    return 4;
}

std::string bandwidthCaption(VideoQuality quality) {
    return "The sharer decides quality and frame rate, viewers just receive. Sharp text and few frames: the screen "
           "rarely changes, extra frames cost bandwidth and add nothing. About " +
           std::to_string(bandwidthMbit(quality)) + " Mbit/s at most per viewer.";
}

std::vector<AudioDevice> cameraChoices(const std::vector<AudioDevice>& cameras) {
    if (cameras.empty()) return {AudioDevice{"", "No camera"}};
    return cameras;
}

std::vector<AudioDevice> audioChoices(const std::vector<AudioDevice>& devices, bool input) {
    if (devices.empty()) return {AudioDevice{"", input ? "No microphone found" : "No speakers found"}};
    return devices;
}

bool accessRowsChanged(const HostingSnapshot& drawn, const HostingSnapshot& now) {
    return now.hasOwnDevicesPassword != drawn.hasOwnDevicesPassword ||
           now.hasCurtainPassword != drawn.hasCurtainPassword || now.reachability != drawn.reachability ||
           now.alwaysAllowed != drawn.alwaysAllowed;
}

bool showsClearMissedCalls(const std::vector<MissedCall>& missed) { return !missed.empty(); }

std::size_t unseenMissedCalls(const std::vector<MissedCall>& missed) {
    return static_cast<std::size_t>(std::count_if(missed.begin(), missed.end(), [](const MissedCall& m) { return !m.isViewed; }));
}

std::string versionText(const std::string& shortVersion, const std::string& build) {
    return "v" + (shortVersion.empty() ? std::string("1.0") : shortVersion) + "." + (build.empty() ? std::string("1") : build);
}

UpdateRows updateRows(bool available, bool automaticallyChecks, const std::optional<WallTime>& lastCheck,
                      bool canCheck, const std::string& lastCheckText) {
    if (!available) return {};
    return {true, automaticallyChecks, lastCheck ? lastCheckText : std::string("Never"), canCheck};
}

bool showsDeleteAccount(const SessionSnapshot& session) { return session.account.has_value(); }

}  // namespace Orbenvaile::settings
