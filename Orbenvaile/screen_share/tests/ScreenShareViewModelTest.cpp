#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile::screen_share {
namespace {

using namespace std::chrono_literals;

ViewerSession session(ScreenShareMode mode, ControlStatus control, ViewerKind kind = ViewerKind::ownMac) {
    ViewerSession s;
    s.id = "v1";
    s.name = "Studio";
    s.kind = kind;
    s.connected = true;
    s.mode = mode;
    s.control = control;
    return s;
}

TEST(ScreenShareView, AbsentSession) {
    const std::optional<ViewerSession> none;
    EXPECT_EQ(sessionName(none), "Screen");
    EXPECT_EQ(windowTitle(none), "Screen's screen");
    EXPECT_EQ(curtainToggle(none), (Toggle{"lock.display", false,
                                           "Raise the curtain: their screen goes dark while you control it", false}));
    EXPECT_FALSE(drawingToggle(none).on);
    EXPECT_FALSE(controlBanner(none, WallTime{}));
    EXPECT_FALSE(statusBanner(none));
    EXPECT_FALSE(passwordSheet(none));
    EXPECT_EQ(waitingScreen(none), (Waiting{"Waiting for screen share from Screen", "Mode: View Only", false}));
}

TEST(ScreenShareView, BannerTable) {
    const WallTime now = WallTime{} + 1000s;
    auto paused = session(ScreenShareMode::control, ControlStatus::granted());
    paused.pausedUntil = now + 3s;
    const struct {
        const char* name;
        ViewerSession s;
        std::optional<Banner> banner;
    } cases[] = {
        {"view mode", session(ScreenShareMode::view, ControlStatus::granted()), std::nullopt},
        {"off", session(ScreenShareMode::control, ControlStatus::off()), std::nullopt},
        {"requested", session(ScreenShareMode::control, ControlStatus::requested()),
         Banner{"Asking Studio for control…", Tint::orange}},
        {"denied", session(ScreenShareMode::control, ControlStatus::denied("busy")),
         Banner{"Control refused: busy", Tint::red}},
        {"own Mac", session(ScreenShareMode::control, ControlStatus::granted()),
         Banner{"You control Studio", Tint::green}},
        {"call share", session(ScreenShareMode::control, ControlStatus::granted(), ViewerKind::callShare),
         Banner{"You control Studio's Mac", Tint::green}},
        {"paused", paused, Banner{"Studio is using the Mac: control paused for a few seconds", Tint::orange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controlBanner(c.s, now), c.banner);
    }
    // The pause ends on time: the redraw after its end, at most a second late, is green.
    EXPECT_EQ(controlBanner(paused, now + 3s - 1ms)->tint, Tint::orange);
    EXPECT_EQ(controlBanner(paused, now + 3s)->tint, Tint::green);
    EXPECT_EQ(bannerRedraw, 1s);

    auto withStatus = paused;
    withStatus.banner = "Reconnecting…";
    EXPECT_EQ(statusBanner(withStatus), (Banner{"Reconnecting…", Tint::primary}));
}

TEST(ScreenShareView, StripAndWaitingScreen) {
    auto s = session(ScreenShareMode::view, ControlStatus::off());
    EXPECT_FALSE(curtainToggle(s).enabled);
    s.mode = ScreenShareMode::control;
    s.control = ControlStatus::granted();
    s.curtainUp = true;
    s.isDrawing = true;
    EXPECT_EQ(curtainToggle(s), (Toggle{"lock.display", true, "Lower the curtain", true}));
    EXPECT_EQ(drawingToggle(s), (Toggle{"pencil.tip.crop.circle", true, "Stop drawing", true}));
    EXPECT_EQ(modeLabel(s), "Mode: View & Control");
    EXPECT_EQ(modeSymbol(s.mode), "cursorarrow.click");
    EXPECT_FALSE(waitingScreen(s));
    s.connected = false;
    EXPECT_EQ(waitingScreen(s), (Waiting{"Waiting for screen share from Studio", "Mode: View & Control", true}));
}

// An ended session's window offers nothing that acts: its toggles are off and disabled, and no
// banner says that anyone controls anything. A session being tried again keeps them.
TEST(ScreenShareView, AnEndedSessionOffersNoControl) {
    auto s = session(ScreenShareMode::control, ControlStatus::granted());
    s.curtainUp = true;
    s.isDrawing = true;
    s.connected = false;
    s.closed = SessionClose{CloseKind::hostGone, "connection lost", true};
    EXPECT_FALSE(offersControls(s));
    EXPECT_FALSE(controlGranted(s));
    EXPECT_EQ(curtainToggle(s), (Toggle{"lock.display", false,
                                        "Raise the curtain: their screen goes dark while you control it", false}));
    EXPECT_EQ(drawingToggle(s), (Toggle{"pencil.tip.crop.circle", false, "Draw on their screen", false}));
    EXPECT_FALSE(controlBanner(s, WallTime{}));
    EXPECT_FALSE(offersControls(std::nullopt));
    EXPECT_FALSE(drawingToggle(std::nullopt).enabled);

    s.closed->final = false;
    EXPECT_TRUE(offersControls(s));
    EXPECT_EQ(curtainToggle(s), (Toggle{"lock.display", true, "Lower the curtain", true}));
    EXPECT_EQ(drawingToggle(s), (Toggle{"pencil.tip.crop.circle", true, "Stop drawing", true}));
}

// What the window says in place of the wait follows the close's kind; the reason is shown as given.
TEST(ScreenShareView, OutageFollowsTheKind) {
    struct Row {
        const char* name;
        std::optional<SessionClose> closed;
        bool connected;
        std::optional<Outage> expected;
    };
    const std::string lost = "connection lost: the host stopped answering";
    const Row rows[] = {
        {"no close", std::nullopt, false, std::nullopt},
        {"a drop being tried again waits", SessionClose{CloseKind::dropped, "the other side closed the connection", false},
         false, std::nullopt},
        {"a host gone silent", SessionClose{CloseKind::hostGone, lost, false}, false,
         Outage{"Studio is gone", lost + " (trying again)"}},
        {"a host nothing answers for", SessionClose{CloseKind::unreachable, "cannot reach the other side: refused", false},
         false, Outage{"Studio is gone", "cannot reach the other side: refused (trying again)"}},
        {"a host the relay no longer knows, for good",
         SessionClose{CloseKind::hostUnknown, "the relay server does not know this Mac", true}, false,
         Outage{"Studio is gone", "the relay server does not know this Mac"}},
        {"a host that stopped hosting", SessionClose{CloseKind::hostStopped, "host stopped", true}, false,
         Outage{"Studio is gone", "host stopped"}},
        {"the person said no", SessionClose{CloseKind::declined, "the person at the host said no", true}, false,
         Outage{"Studio: the person at the host said no", "The session has ended."}},
        {"a final drop", SessionClose{CloseKind::dropped, "the other side closed the connection", true}, false,
         Outage{"Studio: the other side closed the connection", "The session has ended."}},
        {"a connected session shows its picture", SessionClose{CloseKind::hostGone, lost, false}, true, std::nullopt},
    };
    for (const auto& row : rows) {
        auto s = session(ScreenShareMode::control, ControlStatus::requested());
        s.connected = row.connected;
        s.closed = row.closed;
        EXPECT_EQ(outageScreen(s), row.expected) << row.name;
    }
    EXPECT_FALSE(outageScreen(std::nullopt));
}

TEST(ScreenShareView, PasswordSheet) {
    auto s = session(ScreenShareMode::view, ControlStatus::off());
    EXPECT_FALSE(passwordSheet(s));
    s.asksPassword = true;
    EXPECT_EQ(passwordSheet(s),
              (PasswordSheet{"Password for Studio",
                             "Type the own-devices password set in Orbenvaile's Settings on Studio.", false}));
    s.passwordWasWrong = true;
    EXPECT_EQ(passwordSheet(s), (PasswordSheet{"Password for Studio", "That was not the password. Try again.", true}));
    EXPECT_FALSE(connectEnabled(""));
    EXPECT_TRUE(connectEnabled("x"));
}

TEST(LocalPreview, StopAndPlace) {
    EXPECT_EQ(stopSharingAction(true), StopSharing::callShare);
    EXPECT_EQ(stopSharingAction(false), StopSharing::viewers);
    // A 1920 x 1080 work area under a 32-point top panel: 20 in from the lower right.
    EXPECT_EQ(previewPlace(0, 32, 1920, 1048, 480, 300), (Place{1420, 760}));
}

TEST(ScreenShareWindows, OpenCascadeAndCloseRules) {
    WindowList list;
    EXPECT_FALSE(list.bringAllToFront());
    EXPECT_EQ(list.show("a", false), (WindowList::Shown{true, 0}));
    EXPECT_EQ(list.show("b", true), (WindowList::Shown{true, 0}));  // its saved frame
    EXPECT_EQ(list.show("c", false), (WindowList::Shown{true, 60}));  // the third: 60 right, 60 down
    list.show("e", false);
    EXPECT_EQ(list.show("a", false), (WindowList::Shown{false, 0}));  // brought forward, not a second one
    EXPECT_EQ(list.count(), 4u);
    EXPECT_TRUE(list.bringAllToFront());

    EXPECT_TRUE(list.closedByPerson("a", session(ScreenShareMode::view, ControlStatus::off())));
    // A colleague's screen ends with its window; a screen shown in a call goes on without one.
    EXPECT_TRUE(list.closedByPerson("b", session(ScreenShareMode::view, ControlStatus::off(), ViewerKind::callShare)));
    auto shownInCall = session(ScreenShareMode::view, ControlStatus::off(), ViewerKind::callShare);
    shownInCall.inCall = true;
    EXPECT_FALSE(list.closedByPerson("e", shownInCall));
    list.closedByModel("c");
    EXPECT_FALSE(list.closedByPerson("c", session(ScreenShareMode::view, ControlStatus::off())));  // already gone
    EXPECT_FALSE(list.closedByPerson("d", std::nullopt));
    EXPECT_FALSE(list.bringAllToFront());
}

}  // namespace
}  // namespace Orbenvaile::screen_share
