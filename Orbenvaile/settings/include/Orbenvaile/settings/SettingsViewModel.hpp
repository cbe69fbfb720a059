// The settings window's sections as values: what each row says, in which colour, and which
// controls it offers. Computed from the part models' snapshots; no toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/Values.hpp"

namespace Orbenvaile::settings {

enum class Tint { primary, secondary, red, orange, green, blue };

struct StatusText {
    std::string text;
    Tint tint = Tint::primary;
    bool operator==(const StatusText&) const = default;
};

// --- Connection and Team ---
StatusText connectionStatus(ConnectionState connection, CallPhase phase);
// The signed-in e-mail address, or "Not signed in".
std::string accountLine(const SessionSnapshot& session);
bool showsTeamSection(const SessionSnapshot& session);
// "Sign out" under the account line: in every state but signed out, unless the team section
// offers it.
bool showsConnectionSignOut(const SessionSnapshot& session);
std::string membersLabel(std::size_t count);

struct RoleControl {
    enum class Kind { menu, adminBadge, none };
    Kind kind = Kind::none;
    std::string accessibilityLabel;  // the menu's
    bool operator==(const RoleControl&) const = default;
};
inline constexpr const char* adminItem = "Admin — can invite people";
inline constexpr const char* memberItem = "Member";
RoleControl roleControl(const SessionSnapshot& session, const TeamMember& member);
// Whether a divider follows each member's row.
std::vector<bool> dividersAfter(const std::vector<TeamMember>& members);

bool showsInviteBlock(const SessionSnapshot& session);
// "Invite" is enabled while the untrimmed text holds an "@".
bool inviteEnabled(const std::string& text);
// The address to invite: the text without spaces and tabs at its ends, when it holds an "@".
std::optional<std::string> inviteAddress(const std::string& text);
std::string withdrawLabel(const std::string& email);

// --- This Mac ---
struct Caption {
    std::string text;
    bool error = false;  // shown in red
    bool operator==(const Caption&) const = default;
};
Caption openAtLoginCaption(const std::optional<std::string>& error);
Caption relaunchCaption(const std::optional<std::string>& error);
std::string unattendedExplanation(ControlServiceState helper);
std::string macNameText(const std::optional<std::string>& computerName);
std::string deviceIDText(const std::string& deviceID);

// --- Permissions ---
struct PermissionButton {
    // openSettings opens the desktop's own settings program; grantAccessibility looks again
    // whether input can be posted.
    enum class Action { openSettings, requestMicrophone, requestCamera, grantAccessibility };
    std::string title;
    bool prominent = false;
    Action action = Action::openSettings;
    bool operator==(const PermissionButton&) const = default;
};

struct PermissionRow {
    std::string title;
    std::string symbol;
    Tint tint = Tint::green;
    std::string status;
    std::optional<PermissionButton> button;
    // What is true of this session (X11 and XTEST, the portal on Wayland), said below the status.
    std::optional<std::string> thisSession{};
    bool operator==(const PermissionRow&) const = default;
};

// What the rows are drawn from. Capture statuses: 0 not asked, 3 granted, anything else denied.
struct PermissionFacts {
    int microphone = 3;
    int camera = 3;
    bool screenRecording = true;
    ControlServiceState helper = ControlServiceState::ready;
    bool hasMicrophone = true;
    bool hasCamera = true;
    DesktopAccess desktop;
};

// Microphone, Camera, Screen capture, Remote control: each row's status, and below it what is true
// on this session: without a microphone or camera there is no access to speak of; the screen is
// granted on X11 and asked for by the desktop on Wayland; control goes through XTEST, the desktop's
// portal or the compositor. "Open Settings" is offered only where the desktop's own settings
// program is installed, "Grant Access…" only where a portal or the compositor may still allow input.
std::vector<PermissionRow> permissionRows(const PermissionFacts& facts);
// The row that says whether people may control this computer, named as it is here.
inline constexpr const char* controlRowTitle = "Remote control";
inline constexpr const char* noMicrophone = "No microphone found";
inline constexpr const char* noCamera = "No camera";
std::optional<std::string> permissionFootnote(int microphone, bool screenRecording);

// --- Screen sharing, devices, missed calls ---
struct Choice {
    std::string label;
    double value = 0;
    bool operator==(const Choice&) const = default;
};
std::vector<Choice> frameRateChoices();
int bandwidthMbit(VideoQuality quality);
std::string bandwidthCaption(VideoQuality quality);
// The camera picker's entries: the cameras, or the one entry "No camera" (id empty) without any.
std::vector<AudioDevice> cameraChoices(const std::vector<AudioDevice>& cameras);
// The microphone or speaker picker's entries: the devices, or one entry (id empty) that says none
// was found, as with no sound server running.
std::vector<AudioDevice> audioChoices(const std::vector<AudioDevice>& devices, bool input);
// Whether a hosting change alters what the access rows show (the passwords set, how this computer
// is reached, the "Always allow" list); watchers coming and going do not.
bool accessRowsChanged(const HostingSnapshot& drawn, const HostingSnapshot& now);
bool showsClearMissedCalls(const std::vector<MissedCall>& missed);
std::size_t unseenMissedCalls(const std::vector<MissedCall>& missed);

// --- About ---
std::string versionText(const std::string& shortVersion, const std::string& build);
struct UpdateRows {
    bool shown = false;
    bool downloadEnabled = false;
    std::string lastChecked;
    bool checkNowEnabled = false;
    bool operator==(const UpdateRows&) const = default;
};
// This build has no updater: `available` is false and the rows are hidden.
UpdateRows updateRows(bool available, bool automaticallyChecks, const std::optional<WallTime>& lastCheck,
                      bool canCheck, const std::string& lastCheckText = {});
bool showsDeleteAccount(const SessionSnapshot& session);

inline constexpr const char* deleteTitle = "Delete your Orbenvaile account?";
inline constexpr const char* deleteMessage =
    "Your account, your Macs and your team membership are removed for good. This cannot be undone.";

}  // namespace Orbenvaile::settings
