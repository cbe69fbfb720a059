// A screen cast runs only while somebody is shown the screen, and one the desktop ended is never
// started again by the program: the host process of the end-to-end build runs in the headless
// Wayland seat (its screen through the ScreenCast portal), the viewer process on an X server of its
// own watches it with a guest code over loopback. The bus shows every portal session anybody opens
// or closes. Where the cast cannot start or the desktop ends it, the viewer's session ends with the
// reason it reads; the next viewer the person allows gets a cast of its own. A viewer who joins a
// running cast shares it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "WaylandRoles.hpp"
#include "testing/wayland/StandInPortal.hpp"

namespace OrbenvaileWaylandTesting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host's own windows on an X server of their own, on the compositor itself, or on the seat's
// XWayland.
class WaylandCastEnded : public WaylandRoles, public ::testing::WithParamInterface<std::string> {
protected:
    std::string hostDisplay() const {
        if (GetParam() == "OnTheCompositor") return "";
        return GetParam() == "OnXWayland" ? xwayland_ : hostX_->display();
    }

    void SetUp() override {
        const bool xwayland = GetParam() == "OnXWayland";
        if (xwayland && !testing::shell::installed("Xwayland")) GTEST_SKIP() << "Xwayland is not installed";
        startSeat(xwayland);
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        if (xwayland) {
            xwayland_ = seat_->xwaylandDisplay();
            ASSERT_FALSE(xwayland_.empty()) << "the seat has no XWayland";
        }
        // Every portal session anybody opens or closes on the seat's bus, as the bus carries it.
        monitor_ = ChildProcess::start(
            {"dbus-monitor", "--address", seat_->busAddress(), "type='method_call',member='CreateSession'",
             "type='method_call',interface='org.freedesktop.portal.Session',member='Close'"},
            seat_->environment(), why);
        if (!monitor_) GTEST_SKIP() << "dbus-monitor: " << why;
    }

    std::size_t count(const std::string& call) const {
        const auto lines = monitor_->lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(call) != std::string::npos; }));
    }
    // Sessions the program asked the portal for (not the portal's own calls to its back-end).
    std::size_t portalSessions() const {
        return count("interface=org.freedesktop.portal.ScreenCast; member=CreateSession") +
               count("interface=org.freedesktop.portal.RemoteDesktop; member=CreateSession");
    }
    std::size_t sessionsClosed() const { return count("interface=org.freedesktop.portal.Session; member=Close"); }
    std::string hostFile() const { return programLog("host"); }
    std::string viewerLog() const { return readAll(root_ / "viewer.log"); }
    std::string everything() const {
        return "viewer:\n" + viewerLog() + "host:\n" + readAll(root_ / "host.log") + "host's log file:\n" + hostFile();
    }

    // Waits for the viewer's log to hold `line` after `from`, the test client drawing meanwhile (the
    // compositor sends pictures only for damage), or for a failure.
    bool viewerSays(const std::string& line, std::size_t from, int ms) {
        waitFor(
            [&] {
                probe_->send("redraw");
                const auto log = viewerLog();
                return log.find(line, from) != std::string::npos || log.find("failed", from) != std::string::npos;
            },
            ms);
        return viewerLog().find(line, from) != std::string::npos;
    }
    // Another viewer, as the person allows it at the host; where its lines start in the log.
    std::size_t nextViewer() {
        if (viewer_ > 0) testing::shell::quitAsLogoutDoes(viewer_);
        const std::size_t from = viewerLog().size();
        viewer_ = start("viewer", viewerX_->display(), {});
        return from;
    }

    // A second viewer, Cy, on an X server of his own; he is ended before the fixture's roles.
    void TearDown() override {
        if (cy_ > 0) {
            ::kill(cy_, SIGKILL);
            ::waitpid(cy_, nullptr, 0);
        }
        WaylandRoles::TearDown();
    }
    std::string cyLog() const { return readAll(root_ / "viewer-cy.log"); }
    // Waits for Cy's log to hold `line`, or to tell of a failure or a close; the test client draws
    // nothing meanwhile.
    bool cySays(const std::string& line, int ms) const {
        const auto said = [&](const std::string& what) { return cyLog().find(what) != std::string::npos; };
        waitFor([&] { return said(line) || said("failed") || said("closed: "); }, ms);
        return said(line);
    }

    std::unique_ptr<ChildProcess> monitor_;
    std::string xwayland_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> cyX_;
    pid_t cy_ = -1;
};

// The host lists its displays without a cast; the cast opens once a viewer is allowed and closes
// when that viewer leaves; the next viewer gets a cast of its own.
TEST_P(WaylandCastEnded, NoCastRunsUntilAViewerIsAllowedAndItClosesWhenTheViewerLeaves) {
    host_ = start("host", hostDisplay(), onTheSeat());
    ASSERT_TRUE(waitFor([&] { return fs::exists(root_ / "host.txt"); }, 60000)) << everything();
    const std::size_t from = nextViewer();
    ASSERT_TRUE(waitFor([&] { return readAll(root_ / "host.log").find("ringing") != std::string::npos; }, 60000))
        << everything();
    EXPECT_EQ(portalSessions(), 0u) << "a cast was opened before anybody was allowed";
    ASSERT_TRUE(viewerSays("picture drawn\n", from, 90000)) << everything();
    EXPECT_EQ(portalSessions(), 1u);
    EXPECT_EQ(sessionsClosed(), 0u);

    EXPECT_EQ(testing::shell::quitAsLogoutDoes(viewer_), 0);
    viewer_ = -1;
    EXPECT_TRUE(waitFor([&] { return sessionsClosed() == 1; }, kWorkCeilingMs))
        << "the cast stayed open after its only viewer left; " << everything();

    const std::size_t again = nextViewer();
    ASSERT_TRUE(viewerSays("picture drawn\n", again, 90000)) << everything();
    EXPECT_EQ(portalSessions(), 2u);
    std::printf("viewer: %s", viewerLog().c_str());
}

// A second viewer joins while the first watches a still screen: he sees the screen at once,
// through the cast the first one opened. The compositor sends a picture only for damage, so a
// stream that waited for the next one would stay black until the screen changed.
TEST_P(WaylandCastEnded, ASecondViewerOfARunningCastSeesTheStillScreenAtOnceThroughTheSameCast) {
    using Clock = std::chrono::steady_clock;
    std::string why;
    cyX_ = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
    if (!cyX_) GTEST_SKIP() << "no X server for the second viewer: " << why;
    host_ = start("host", hostDisplay(), onTheSeat());
    ASSERT_TRUE(waitFor([&] { return fs::exists(root_ / "host.txt"); }, 60000)) << everything();
    const std::size_t ann = nextViewer();
    ASSERT_TRUE(viewerSays("picture drawn\n", ann, 90000)) << everything();
    ASSERT_EQ(portalSessions(), 1u);

    // From here on the test client draws nothing: the screen stays as it is.
    const auto started = Clock::now();
    cy_ = start("viewer-cy", cyX_->display(), {});
    ASSERT_TRUE(cySays("streaming\n", 60000)) << "Cy:\n" << cyLog() << everything();
    const auto streaming = Clock::now();
    // Well above the moment a shared picture takes, well below the time a change of the screen
    // would have taken.
    const bool drawn = cySays("picture drawn\n", 10000);
    const auto drawnAt = Clock::now();
    EXPECT_TRUE(drawn) << "the second viewer saw no picture of the still screen; Cy:\n" << cyLog() << everything();
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    if (drawn)
        std::printf("Cy's first picture: %lld ms after his start, %lld ms after his streaming line\n",
                    ms(drawnAt - started), ms(drawnAt - streaming));
    EXPECT_EQ(portalSessions(), 1u) << "the second viewer's stream opened a cast of its own";
    EXPECT_EQ(sessionsClosed(), 0u);

    // Ann still watches.
    EXPECT_EQ(::waitpid(viewer_, nullptr, WNOHANG), 0) << "the first viewer's process ended";
    const std::string annSince = viewerLog().substr(ann);
    for (const char* end : {"closed: ", "session ended", "failure: "})
        EXPECT_EQ(annSince.find(end), std::string::npos) << "the first viewer's session: " << annSince;
    std::printf("Cy: %s", cyLog().c_str());
}

// The desktop's cast service ends the running cast: the viewer is told so (it was not the person
// at the computer), and the program opens no cast by itself. Once the service is back, the next
// viewer the person allows sees the screen through a new cast.
TEST_P(WaylandCastEnded, ACastTheDesktopEndedIsNotStartedAgainTheViewerIsToldAndTheNextAllowedViewerSeesThePicture) {
    ASSERT_NO_FATAL_FAILURE(startBoth(hostDisplay()));
    ASSERT_TRUE(viewerSays("picture drawn\n", 0, 90000)) << everything();
    const std::size_t before = portalSessions();
    EXPECT_EQ(before, 1u) << "the host's portal session was not seen on the bus";

    // The desktop's cast service ends the cast, taking its PipeWire node with it.
    ASSERT_TRUE(seat_->stopPortalBackend());
    const std::string closed = "closed: the Mac's desktop ended the screen cast\n";
    EXPECT_TRUE(waitFor([&] { return viewerLog().find(closed) != std::string::npos; }, kWorkCeilingMs)) << everything();
    std::printf("viewer: %s", viewerLog().c_str());
    EXPECT_TRUE(waitFor([&] { return hostFile().find(": the desktop ended the screen cast") != std::string::npos; },
                        kWorkCeilingMs))
        << hostFile();
    // What the viewer's window says, for a person to look at.
    const fs::path shots = ORBENVAILE_SCREENSHOTS;
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    if (testing::shell::installed("import"))
        (void)std::system(("DISPLAY=" + viewerX_->display() + " import -window root " +
                           (shots / ("viewer-cast-ended-" + GetParam() + ".png")).string() + " 2>/dev/null")
                              .c_str());

    // Nothing the program does opens the cast again.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(portalSessions(), before) << "a second portal session was started; host's log file:\n" << hostFile();
    EXPECT_EQ(hostFile().find("streaming display", hostFile().find("screen capture stopped")), std::string::npos)
        << hostFile();
    EXPECT_TRUE(waitFor([&] { return sessionsClosed() == 1; }, kWorkCeilingMs)) << "the ended cast was not closed";

    // The service is back and the person allows the next viewer: the picture comes back.
    ASSERT_TRUE(seat_->startPortalBackend());
    const std::size_t from = nextViewer();
    EXPECT_TRUE(viewerSays("picture drawn\n", from, 90000)) << everything();
    EXPECT_EQ(portalSessions(), before + 1);
}

// With the desktop's cast service gone, an allowed viewer is told the capture could not start
// instead of watching a black window.
TEST_P(WaylandCastEnded, AShareThatCannotStartEndsTheViewersSessionSayingWhy) {
    ASSERT_TRUE(seat_->stopPortalBackend());
    ASSERT_NO_FATAL_FAILURE(startBoth(hostDisplay()));
    const std::string closed = "closed: the Mac's screen capture could not start\n";
    EXPECT_TRUE(waitFor([&] { return viewerLog().find(closed) != std::string::npos; }, 60000)) << everything();
    EXPECT_NE(hostFile().find(": it could not start"), std::string::npos) << hostFile();
}

// The person cancels the desktop's share dialog: their own choice, not a failure. The viewer reads
// that the person at the computer stopped it, as when they end a running cast, and the host side
// says nothing of a capture that could not start. A stand-in portal answers the start as a Cancel
// does; the bus shows the conversation.
TEST_P(WaylandCastEnded, ThePersonsCancelInTheShareDialogIsTheirStopNotAFailure) {
    std::string why;
    StandInPortal::Options options;
    options.startResponse = 1;
    auto portal = StandInPortal::start(options, why);
    if (!portal) GTEST_SKIP() << why;
    auto monitor = ChildProcess::start(
        {"dbus-monitor", "--address", portal->busAddress(),
         "type='method_call',interface='org.freedesktop.portal.RemoteDesktop'",
         "type='method_call',interface='org.freedesktop.portal.ScreenCast'", "type='signal',member='Response'",
         "type='method_call',interface='org.freedesktop.portal.Session'"},
        seat_->environment(), why);
    if (!monitor) GTEST_SKIP() << "dbus-monitor: " << why;
    host_ = start("host", hostDisplay(),
                  {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + seat_->waylandSocket(),
                   "DBUS_SESSION_BUS_ADDRESS=" + portal->busAddress()});
    ASSERT_TRUE(waitFor([&] { return fs::exists(root_ / "host.txt"); }, 60000)) << everything();
    viewer_ = start("viewer", viewerX_->display(), {});
    const std::string closed = "closed: stopped by the person at the Mac\n";
    EXPECT_TRUE(waitFor([&] { return viewerLog().find(closed) != std::string::npos; }, 60000)) << everything();
    EXPECT_NE(hostFile().find(": the person at this Mac ended it"), std::string::npos) << hostFile();
    EXPECT_EQ(hostFile().find("could not start"), std::string::npos) << hostFile();
    EXPECT_TRUE(waitFor([&] { return portal->closedSessions() == portal->sessions(); }, kWorkCeilingMs))
        << "the refused session was not closed";
    EXPECT_EQ(portal->sessions().size(), 1u) << "the program asked again after the person's Cancel";
    std::printf("viewer: %s", viewerLog().c_str());
    for (const auto& line : monitor->lines())
        if (line.find("member=") != std::string::npos || line.find("uint32") != std::string::npos)
            std::printf("bus: %s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(, WaylandCastEnded, ::testing::Values("OnAnXServer", "OnTheCompositor", "OnXWayland"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace OrbenvaileWaylandTesting
