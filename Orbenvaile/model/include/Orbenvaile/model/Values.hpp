// The application's state records: the snapshots the facade publishes and the small values the
// part models hold. Plain values; equality compares every field (defaulted), so a double that is
// not a number makes two records unequal.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orbenvaile {

// A point in wall-clock time.
using WallTime = std::chrono::system_clock::time_point;

enum class VideoQuality { low, medium, high };
inline constexpr std::array<VideoQuality, 3> allVideoQualities{VideoQuality::low, VideoQuality::medium,
                                                                VideoQuality::high};
// "low", "medium" or "high": the settings store keeps this text.
std::string_view storedKey(VideoQuality quality);
// The label the views show, such as "Medium (1920 px)".
std::string_view label(VideoQuality quality);
// The case whose stored key is exactly `text`; high for anything else, absent included.
VideoQuality videoQualityFromStored(const std::optional<std::string>& text);

// The in-process control service's state, as the hosting model shows it.
enum class ControlServiceState { needsPermission, ready };
enum class TeamRole { admin, member };
enum class ConnectionState { online, connecting, offline };
enum class SignInProvider { apple, google };
enum class ConsentAnswer { decline, allowView, allowControl };
enum class ScreenShareMode { view, control };
enum class ViewerKind { ownMac, callShare };
// Why a session's connection closed, as the core tells it.
enum class CloseKind {
    dropped,
    unreachable,
    noPath,
    hostUnknown,
    hostUnverified,
    hostGone,
    hostStopped,
    refused,
    declined,
    noAnswer,
    passwordNeeded,
    wrongPassword,
    passwordLocked,
    noPassword,
    fault,
    stopped,
};
// The last close of a session that is not streaming: the window decides on the kind and shows the
// reason, already cleaned.
struct SessionClose {
    CloseKind kind = CloseKind::dropped;
    std::string reason;
    bool final = false;  // the session has ended; its window stays to say why
    bool operator==(const SessionClose&) const = default;
};
enum class IncomingKind { call, joinRequest, screenRequest, guest };
enum class PersonRelation {
    available,
    ringingThem,
    inCallWithYou,
    inGroupCallWithYou,
    canBeAdded,
    busy,
    inAnotherCall,
    askingToJoin,
    requestingScreen,
    offline
};

// Control of a remote screen this Mac views; `reason` only with `denied`.
struct ControlStatus {
    enum class Kind { denied, off, requested, granted };
    Kind kind = Kind::off;
    std::string reason;

    static ControlStatus denied(std::string reason) { return {Kind::denied, std::move(reason)}; }
    static ControlStatus off() { return {Kind::off, {}}; }
    static ControlStatus requested() { return {Kind::requested, {}}; }
    static ControlStatus granted() { return {Kind::granted, {}}; }
    bool operator==(const ControlStatus&) const = default;
};

// A device offered by the settings: audio input, audio output or camera.
struct AudioDevice {
    std::string id;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

struct DisplayChoice {
    std::uint32_t id = 0;
    std::string name;
    bool isMain = false;
    bool operator==(const DisplayChoice&) const = default;
};

struct Person {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> photoURL;
    std::optional<std::string> uid;
    std::optional<std::string> deviceName;
    std::optional<std::string> appBuild;
    bool isAway = false;
    std::optional<std::string> callID;
    bool isOnline = false;
    bool operator==(const Person&) const = default;
};

struct Team {
    std::string id;
    std::string name;
    bool operator==(const Team&) const = default;
};

struct Account {
    std::string uid;
    std::string name;
    std::string email;
    std::optional<std::string> photoURL;
    SignInProvider provider = SignInProvider::apple;
    bool operator==(const Account&) const = default;
};

struct ViewerSession {
    std::string id;
    std::string name;
    ViewerKind kind = ViewerKind::ownMac;
    bool connected = false;
    ScreenShareMode mode = ScreenShareMode::view;
    ControlStatus control;
    std::optional<WallTime> pausedUntil;
    bool curtainUp = false;
    bool isDrawing = false;
    std::optional<std::string> banner;
    bool asksPassword = false;
    bool passwordWasWrong = false;
    std::optional<SessionClose> closed;  // none while connecting or streaming
    // A call's link or a screen shown in a call: it lives as long as the call, not its window.
    bool inCall = false;
    bool operator==(const ViewerSession&) const = default;
};
// The session is over and only its window is left, saying why: nothing is viewed any more.
inline bool hasEnded(const ViewerSession& s) { return s.closed && s.closed->final; }

struct MissedCall {
    std::string id;
    std::string callerID;
    std::string callerName;
    WallTime timestamp;
    bool isViewed = false;
    bool operator==(const MissedCall&) const = default;
};

struct IncomingCall {
    std::string id;
    Person caller;
    IncomingKind kind = IncomingKind::call;
    bool canGrantControl = false;
    bool canRemember = false;
    bool isRemembered = false;
    bool fromBrowser = false;
    bool addedToCall = false;
    bool operator==(const IncomingCall&) const = default;
};

struct AllowedPerson {
    std::string id;
    std::string name;
    std::optional<WallTime> lastUsed;
    bool operator==(const AllowedPerson&) const = default;
};

struct LinkProposal {
    Person person;
    bool call = false;
    bool operator==(const LinkProposal&) const = default;
};

struct TeamInvite {
    std::string teamID;
    std::string teamName;
    std::optional<std::string> invitedBy;
    const std::string& id() const { return teamID; }
    bool operator==(const TeamInvite&) const = default;
};

struct TeamMember {
    std::string uid;
    std::string email;
    std::string name;
    TeamRole role = TeamRole::member;
    std::optional<std::string> photoURL;
    const std::string& id() const { return uid; }
    bool operator==(const TeamMember&) const = default;
};

struct Watcher {
    std::string id;  // the host engine's session number, in decimal
    std::string name;
    bool isOwnMac = false;
    bool isControlling = false;
    bool mayControl = false;
    bool isGuest = false;
    bool fromBrowser = false;
    bool operator==(const Watcher&) const = default;
};

struct SignInCredential {
    SignInProvider provider = SignInProvider::apple;
    std::string idToken;
    std::optional<std::string> nonce;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> appleClientID;
    std::optional<std::string> callbackURL;
    bool operator==(const SignInCredential&) const = default;
};

// Snapshots.

enum class SessionState { restoring, signedOut, signingIn, noTeam, ready };

struct SessionSnapshot {
    SessionState state = SessionState::signedOut;
    ConnectionState connection = ConnectionState::offline;
    std::optional<Account> account;
    std::optional<Team> team;
    TeamRole role = TeamRole::member;
    std::vector<TeamMember> members;
    std::vector<std::string> pendingInvites;
    bool canCreateTeam = false;
    std::string deviceID;
    bool isAway = false;
    std::vector<TeamInvite> invites;
    std::optional<std::string> notice;
    std::optional<std::string> listingProblem;
    bool operator==(const SessionSnapshot&) const = default;

    // The value before the facade's first session event.
    static SessionSnapshot initial() { return {}; }
};

enum class CallPhase { idle, calling, connecting, connected };

struct CallCamera {
    std::string id;
    std::string name;
    bool isSelf = false;
    bool operator==(const CallCamera&) const = default;
};

struct CallSnapshot {
    std::optional<std::string> id;
    CallPhase phase = CallPhase::idle;
    std::vector<std::string> participants;
    std::vector<std::string> invited;
    std::optional<WallTime> connectedAt;
    bool isMuted = false;
    bool isSharingScreen = false;
    std::optional<std::string> sharerID;
    std::optional<std::string> pendingJoinRequest;
    bool isCameraOn = false;
    std::vector<CallCamera> cameras;
    bool operator==(const CallSnapshot&) const = default;

    // The value whenever there is no call.
    static CallSnapshot idle() { return {}; }
};

struct HostingSnapshot {
    std::vector<Watcher> watchers;
    std::vector<AllowedPerson> alwaysAllowed;
    bool hasOwnDevicesPassword = false;
    bool hasCurtainPassword = false;
    std::optional<std::string> reachability;
    bool operator==(const HostingSnapshot&) const = default;
};

// How this desktop session decides access, for the permission rows: an X11 session lets any
// client capture the screen and post input through XTEST; a Wayland desktop asks when sharing
// starts and takes input through its portal or the compositor's own protocols.
struct DesktopAccess {
    enum class Control { xtest, portal, compositor, none };
    bool wayland = false;
    Control control = Control::xtest;
    // The desktop's own settings program as people know it ("GNOME Settings"), where one is installed.
    std::optional<std::string> settingsApp;
    bool operator==(const DesktopAccess&) const = default;
};

struct ShareSettings {
    VideoQuality quality = VideoQuality::high;
    double framesPerSecond = 0.25;
    std::uint32_t displayID = 0;  // 0: the main display
    bool operator==(const ShareSettings&) const = default;
};

// One screen as the system lists it, for the display choices: `number` is its output id, absent
// when the system gives none.
struct ScreenInfo {
    std::optional<std::uint32_t> number;
    std::string name;
    bool isMain = false;
};

// The screens that can be offered for sharing, in the system's order; screens without a number
// are left out.
std::vector<DisplayChoice> displayChoices(const std::vector<ScreenInfo>& screens);

}  // namespace Orbenvaile
