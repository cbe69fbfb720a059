// A screen cast ended by the desktop is never started again: the host process of the end-to-end
// build runs in the headless Wayland seat (its screen through the ScreenCast portal), the viewer
// process on an X server of its own watches it with a guest code over loopback. The desktop's
// cast service ends the running cast; the host opens no second portal session, and the viewer's
// session ends with the reason it reads when the person at the computer stops it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "WaylandRoles.hpp"

namespace OrbenvaileWaylandTesting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WaylandCastEnded : public WaylandRoles {
protected:
    void SetUp() override {
        startSeat();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        // Every portal session anybody opens on the seat's bus, as the bus carries it.
        monitor_ = ChildProcess::start(
            {"dbus-monitor", "--address", seat_->busAddress(), "type='method_call',member='CreateSession'"},
            seat_->environment(), why);
        if (!monitor_) GTEST_SKIP() << "dbus-monitor: " << why;
    }

    std::size_t portalSessions() const {
        const auto lines = monitor_->lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("member=CreateSession") != std::string::npos;
        }));
    }
    std::string hostFile() const { return programLog("host"); }

    std::unique_ptr<ChildProcess> monitor_;
};

TEST_F(WaylandCastEnded, ACastTheDesktopEndedIsNotStartedAgainAndTheViewerIsToldThePersonStoppedIt) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const auto hostLog = root_ / "host.log";

    const auto viewerLog = root_ / "viewer.log";
    ASSERT_TRUE(waitFor(
        [&] {
            probe_->send("redraw");  // the compositor sends pictures only for damage
            const auto log = readAll(viewerLog);
            return log.find("picture drawn\n") != std::string::npos || log.find("failed") != std::string::npos;
        },
        90000))
        << readAll(viewerLog) << "host:\n"
        << readAll(hostLog) << "host's log file:\n"
        << hostFile();
    ASSERT_NE(readAll(viewerLog).find("picture drawn\n"), std::string::npos) << readAll(viewerLog);
    const std::size_t before = portalSessions();
    EXPECT_GE(before, 1u) << "the host's portal session was not seen on the bus";

    // The desktop's cast service ends the cast, taking its PipeWire node with it.
    ASSERT_TRUE(seat_->stopPortalBackend());
    const std::string closed = "closed: stopped by the person at the Mac\n";
    EXPECT_TRUE(waitFor([&] { return readAll(viewerLog).find(closed) != std::string::npos; }, 30000))
        << readAll(viewerLog) << "host's log file:\n"
        << hostFile();
    std::printf("viewer: %s", readAll(viewerLog).c_str());
    EXPECT_TRUE(
        waitFor([&] { return hostFile().find(": the person at this Mac ended it") != std::string::npos; }, 10000))
        << hostFile();

    // Nothing the program does opens the cast again.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(portalSessions(), before) << "a second portal session was started; host's log file:\n" << hostFile();
    EXPECT_EQ(hostFile().find("streaming display", hostFile().find("screen capture stopped")), std::string::npos)
        << hostFile();
}

}  // namespace
}  // namespace OrbenvaileWaylandTesting
