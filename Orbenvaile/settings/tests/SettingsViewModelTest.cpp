#include "Orbenvaile/settings/SettingsViewModel.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile::settings {
namespace {

SessionSnapshot signedIn(TeamRole role, bool withTeam = true) {
    SessionSnapshot s;
    s.state = withTeam ? SessionState::ready : SessionState::noTeam;
    s.connection = ConnectionState::online;
    s.account = Account{"u1", "Ann", "ann@example.com", std::nullopt, SignInProvider::google};
    if (withTeam) s.team = Team{"t1", "Design"};
    s.role = role;
    s.members = {{"u1", "ann@example.com", "Ann", role, std::nullopt},
                 {"u2", "bo@example.com", "Bo", TeamRole::admin, std::nullopt},
                 {"u3", "cy@example.com", "Cy", TeamRole::member, std::nullopt}};
    return s;
}

TEST(SettingsConnection, StatusTable) {
    const struct {
        ConnectionState connection;
        CallPhase phase;
        StatusText status;
    } cases[] = {
        {ConnectionState::connecting, CallPhase::connected, {"Reconnecting…", Tint::red}},
        {ConnectionState::offline, CallPhase::calling, {"Disconnected", Tint::red}},
        {ConnectionState::online, CallPhase::calling, {"Calling...", Tint::orange}},
        {ConnectionState::online, CallPhase::connecting, {"Ringing...", Tint::orange}},
        {ConnectionState::online, CallPhase::connected, {"In a call", Tint::orange}},
        {ConnectionState::online, CallPhase::idle, {"Online", Tint::green}},
    };
    for (const auto& c : cases) EXPECT_EQ(connectionStatus(c.connection, c.phase), c.status);
}

TEST(SettingsTeam, SectionAndAccountRows) {
    EXPECT_EQ(accountLine(SessionSnapshot{}), "Not signed in");
    EXPECT_FALSE(showsTeamSection(SessionSnapshot{}));
    SessionSnapshot teamWithoutAccount;
    teamWithoutAccount.team = Team{"t1", "Design"};
    EXPECT_FALSE(showsTeamSection(teamWithoutAccount));
    EXPECT_FALSE(showsTeamSection(signedIn(TeamRole::member, false)));
    EXPECT_EQ(accountLine(signedIn(TeamRole::member, false)), "ann@example.com");
    EXPECT_TRUE(showsTeamSection(signedIn(TeamRole::member)));
    EXPECT_EQ(membersLabel(3), "MEMBERS · 3");
}

// Sign out is offered once in every state but signed out: by the team section when it shows,
// else under the account line.
TEST(SettingsTeam, SignOutWhereverSignedIn) {
    SessionSnapshot restoring;
    restoring.state = SessionState::restoring;
    restoring.account = Account{"u1", "Ann", "ann@example.com", std::nullopt, SignInProvider::google};
    SessionSnapshot signingIn;
    signingIn.state = SessionState::signingIn;
    const struct {
        const char* what;
        SessionSnapshot session;
        bool underAccount;
    } cases[] = {
        {"signed out", SessionSnapshot{}, false},
        {"restoring", restoring, true},
        {"signing in", signingIn, true},
        {"no team", signedIn(TeamRole::member, false), true},
        {"ready", signedIn(TeamRole::member), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showsConnectionSignOut(c.session), c.underAccount) << c.what;
        const bool anywhere = showsConnectionSignOut(c.session) || showsTeamSection(c.session);
        EXPECT_EQ(anywhere, c.session.state != SessionState::signedOut) << c.what;
    }
}

TEST(SettingsTeam, RoleControlTable) {
    using K = RoleControl::Kind;
    const SessionSnapshot admin = signedIn(TeamRole::admin);
    const SessionSnapshot member = signedIn(TeamRole::member);
    EXPECT_EQ(roleControl(admin, admin.members[0]), (RoleControl{K::adminBadge, {}}));  // own row
    EXPECT_EQ(roleControl(admin, admin.members[1]), (RoleControl{K::menu, "Role of Bo: Admin"}));
    EXPECT_EQ(roleControl(admin, admin.members[2]), (RoleControl{K::menu, "Role of Cy: Member"}));
    EXPECT_EQ(roleControl(member, member.members[0]), (RoleControl{K::none, {}}));
    EXPECT_EQ(roleControl(member, member.members[1]), (RoleControl{K::adminBadge, {}}));
    EXPECT_EQ(roleControl(member, member.members[2]), (RoleControl{K::none, {}}));
    EXPECT_TRUE(showsInviteBlock(admin));
    EXPECT_FALSE(showsInviteBlock(member));

    EXPECT_EQ(dividersAfter(admin.members), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(dividersAfter({admin.members[0]}), std::vector<bool>{false});
}

TEST(SettingsTeam, InviteField) {
    const struct {
        const char* text;
        bool enabled;
        std::optional<std::string> sent;
    } cases[] = {
        {"", false, std::nullopt},
        {"bo", false, std::nullopt},
        {"bo@", true, "bo@"},
        {"  bo@example.com\t ", true, "bo@example.com"},
        {"   ", false, std::nullopt},
        {" @ ", true, "@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inviteEnabled(c.text), c.enabled);
        EXPECT_EQ(inviteAddress(c.text), c.sent);
    }
    EXPECT_EQ(withdrawLabel("bo@example.com"), "Withdraw the invitation to bo@example.com");
}

TEST(SettingsThisMac, Rows) {
    EXPECT_EQ(unattendedExplanation(ControlServiceState::ready),
              "Your own Macs, signed in to your account and with your own-devices password, can connect without anyone "
              "here accepting.");
    EXPECT_EQ(unattendedExplanation(ControlServiceState::needsPermission),
              unattendedExplanation(ControlServiceState::ready) +
                  " Control also needs the Remote control permission (Permissions, below).");
    EXPECT_EQ(deviceIDText(""), "—");
    EXPECT_EQ(deviceIDText("ab12"), "ab12");
    EXPECT_EQ(macNameText(std::nullopt), "This Mac");
    EXPECT_EQ(macNameText("Studio"), "Studio");
    EXPECT_EQ(openAtLoginCaption("refused by the system"), (Caption{"refused by the system", true}));
    EXPECT_FALSE(openAtLoginCaption(std::nullopt).error);
    EXPECT_TRUE(relaunchCaption("no systemd").error);
}

// Each row says its status, and what is true on the session it is drawn for beside it.
TEST(SettingsPermissions, RowTable) {
    using A = PermissionButton::Action;
    using C = DesktopAccess::Control;
    const DesktopAccess x11{false, C::xtest, std::nullopt};
    const DesktopAccess gnome{true, C::portal, "GNOME Settings"};
    const DesktopAccess sway{true, C::compositor, std::nullopt};
    const PermissionButton openSettings{"Open System Settings", false, A::openSettings};
    const PermissionButton checkAgain{"Grant Access…", false, A::grantAccessibility};
    const auto facts = [](DesktopAccess desktop) {
        PermissionFacts f;
        f.desktop = std::move(desktop);
        return f;
    };
    struct Row {
        const char* name;
        PermissionFacts facts;
        std::size_t row;
        PermissionRow want;
    };
    auto noCameraHere = facts(x11);
    noCameraHere.hasCamera = false;
    noCameraHere.camera = 3;
    auto noMicHere = facts(gnome);
    noMicHere.hasMicrophone = false;
    noMicHere.microphone = 0;
    auto deniedX11 = facts(x11);
    deniedX11.camera = 2;
    auto deniedGnome = facts(gnome);
    deniedGnome.camera = 1;  // restricted counts as denied
    deniedGnome.microphone = 2;
    auto notAsked = facts(x11);
    notAsked.microphone = 0;
    auto x11NoXtest = facts(x11);
    x11NoXtest.helper = ControlServiceState::needsPermission;
    auto portalNotYet = facts(gnome);
    portalNotYet.helper = ControlServiceState::needsPermission;
    auto compositorNotNow = facts(sway);
    compositorNotNow.helper = ControlServiceState::needsPermission;
    auto noWay = facts(DesktopAccess{true, C::none, std::nullopt});
    noWay.helper = ControlServiceState::needsPermission;
    // The control row's own sentences stand on every session; what the session is goes below them.
    const std::string granted = "Granted: people you allow can control this Mac";
    const std::string needed =
        "Needed to let people you allow control this Mac, and for the curtain. Without it this Mac can be viewed, "
        "not controlled";
    const Row rows[] = {
        {"no camera", noCameraHere, 1, {"Camera", "video.slash", Tint::secondary, "No camera", std::nullopt}},
        {"no microphone", noMicHere, 0, {"Microphone", "mic.slash", Tint::secondary, "No microphone found", std::nullopt}},
        {"camera found", facts(x11), 1, {"Camera", "checkmark.circle.fill", Tint::green, "Granted", std::nullopt}},
        {"camera refused, no settings program", deniedX11, 1,
         {"Camera", "xmark.circle.fill", Tint::red, "Denied: needed to show your face in calls", std::nullopt}},
        {"camera refused on GNOME", deniedGnome, 1,
         {"Camera", "xmark.circle.fill", Tint::red, "Denied: needed to show your face in calls", openSettings}},
        {"microphone refused on GNOME", deniedGnome, 0,
         {"Microphone", "xmark.circle.fill", Tint::red, "Denied: needed to talk in calls", openSettings}},
        {"microphone not asked", notAsked, 0,
         {"Microphone", "questionmark.circle.fill", Tint::orange, "Not asked yet", PermissionButton{"Allow", true, A::requestMicrophone}}},
        {"screen on X11", facts(x11), 2,
         {"Screen capture", "checkmark.circle.fill", Tint::green, "Granted", std::nullopt,
          "This X11 session lets Orbenvaile capture the screen."}},
        {"screen on Wayland", facts(gnome), 2,
         {"Screen capture", "questionmark.circle.fill", Tint::blue, "The desktop asks when sharing starts", std::nullopt}},
        {"control through XTEST", facts(x11), 3,
         {"Remote control", "checkmark.circle.fill", Tint::green, granted, std::nullopt,
          "Through XTEST on this X11 session."}},
        {"control through the portal", facts(gnome), 3,
         {"Remote control", "checkmark.circle.fill", Tint::green, granted, std::nullopt,
          "Through the desktop's portal on this Wayland session."}},
        {"control through the compositor", facts(sway), 3,
         {"Remote control", "checkmark.circle.fill", Tint::green, granted, std::nullopt,
          "Through the compositor on this Wayland session."}},
        // XTEST does not come later to the same display: no button, the line below says why.
        {"no XTEST", x11NoXtest, 3,
         {"Remote control", "exclamationmark.circle.fill", Tint::orange, needed, std::nullopt,
          "XTEST is not available on this display."}},
        {"portal not yet", portalNotYet, 3,
         {"Remote control", "exclamationmark.circle.fill", Tint::orange, needed, checkAgain,
          "The desktop's portal has not allowed input yet."}},
        {"compositor not now", compositorNotNow, 3,
         {"Remote control", "exclamationmark.circle.fill", Tint::orange, needed, checkAgain,
          "The compositor does not take input from Orbenvaile now."}},
        {"no way to take input", noWay, 3,
         {"Remote control", "exclamationmark.circle.fill", Tint::orange, needed, std::nullopt,
          "This desktop offers no way to take input (no remote desktop portal, no virtual input)."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto drawn = permissionRows(r.facts);
        ASSERT_EQ(drawn.size(), 4u);
        EXPECT_EQ(drawn[r.row], r.want);
    }
    // No row names the other system's privacy settings.
    for (const DesktopAccess& d : {x11, gnome, sway})
        for (const auto& row : permissionRows(facts(d))) {
            EXPECT_NE(row.title, "Accessibility");
            EXPECT_NE(row.title, "Screen recording");
            EXPECT_FALSE(row.button) << row.title;
        }
    // The footnote: only the microphone and screen recording count.
    EXPECT_FALSE(permissionFootnote(3, true));
    EXPECT_TRUE(permissionFootnote(0, true));
    EXPECT_TRUE(permissionFootnote(3, false));
    EXPECT_TRUE(permissionFootnote(2, true));
}

TEST(SettingsSharing, ChoicesAndCaptions) {
    std::vector<std::string> labels;
    for (const auto& c : frameRateChoices()) labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"1 frame every 4 s", "1 frame every 2 s", "1 fps", "2 fps", "3 fps",
                                                "5 fps", "8 fps", "12 fps"}));
    EXPECT_EQ(bandwidthMbit(VideoQuality::low), 1);
    EXPECT_EQ(bandwidthMbit(VideoQuality::medium), 3);
    EXPECT_EQ(bandwidthMbit(VideoQuality::high), 4);
    EXPECT_NE(bandwidthCaption(VideoQuality::medium).find("About 3 Mbit/s at most per viewer."), std::string::npos);
    EXPECT_EQ(cameraChoices({}), (std::vector<AudioDevice>{{"", "No camera"}}));
    EXPECT_EQ(cameraChoices({{"/dev/video0", "Webcam"}}), (std::vector<AudioDevice>{{"/dev/video0", "Webcam"}}));
    EXPECT_EQ(audioChoices({}, true), (std::vector<AudioDevice>{{"", "No microphone found"}}));
    EXPECT_EQ(audioChoices({}, false), (std::vector<AudioDevice>{{"", "No speakers found"}}));
    EXPECT_EQ(audioChoices({{"sink", "Speakers"}}, false), (std::vector<AudioDevice>{{"sink", "Speakers"}}));

    MissedCall viewed;
    viewed.isViewed = true;
    EXPECT_FALSE(showsClearMissedCalls({}));
    EXPECT_TRUE(showsClearMissedCalls({viewed}));
    EXPECT_EQ(unseenMissedCalls({viewed}), 0u);
    EXPECT_EQ(unseenMissedCalls({viewed, MissedCall{}}), 1u);
}

// Only what the access rows show draws them again; a watcher coming or going does not.
TEST(SettingsSharing, AccessRowsChangeTable) {
    HostingSnapshot drawn;
    drawn.hasOwnDevicesPassword = true;
    drawn.reachability = "Reachable";
    drawn.alwaysAllowed = {{"p1", "Bo", std::nullopt}};
    const struct {
        const char* what;
        void (*change)(HostingSnapshot&);
        bool changed;
    } cases[] = {
        {"nothing", [](HostingSnapshot&) {}, false},
        {"a watcher comes", [](HostingSnapshot& h) { h.watchers.push_back(Watcher{"7", "Cy"}); }, false},
        {"own-devices password removed", [](HostingSnapshot& h) { h.hasOwnDevicesPassword = false; }, true},
        {"curtain password set", [](HostingSnapshot& h) { h.hasCurtainPassword = true; }, true},
        {"reachability lost", [](HostingSnapshot& h) { h.reachability.reset(); }, true},
        {"someone added to the list", [](HostingSnapshot& h) { h.alwaysAllowed.push_back({"p2", "Di", std::nullopt}); },
         true},
        {"a name on the list changes", [](HostingSnapshot& h) { h.alwaysAllowed[0].name = "Bob"; }, true},
    };
    for (const auto& c : cases) {
        HostingSnapshot now = drawn;
        c.change(now);
        EXPECT_EQ(accessRowsChanged(drawn, now), c.changed) << c.what;
    }
}

TEST(SettingsAbout, Rows) {
    EXPECT_EQ(versionText("1.0", "42"), "v1.0.42");
    EXPECT_EQ(versionText("", ""), "v1.0.1");
    EXPECT_EQ(updateRows(false, true, std::nullopt, true), UpdateRows{});  // this build: hidden
    EXPECT_EQ(updateRows(true, false, std::nullopt, true), (UpdateRows{true, false, "Never", true}));
    EXPECT_EQ(updateRows(true, true, WallTime{}, false, "16 Dec 2026, 12:00"),
              (UpdateRows{true, true, "16 Dec 2026, 12:00", false}));
    EXPECT_FALSE(showsDeleteAccount(SessionSnapshot{}));
    EXPECT_TRUE(showsDeleteAccount(signedIn(TeamRole::member)));
}

}  // namespace
}  // namespace Orbenvaile::settings
