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

#include "testing/media/Xvfb.hpp"
#include "testing/shell/Process.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace OrbenvaileWaylandTesting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class WaylandCastEnded : public ::testing::Test {
protected:
    static constexpr int width = 1280, height = 800;

    void SetUp() override {
        std::string why;
        seat_ = WaylandSeat::start({width, height, "#202020"}, why);
        if (!seat_) GTEST_SKIP() << why;
        hostX_ = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
        if (hostX_) viewerX_ = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
        if (!hostX_ || !viewerX_) GTEST_SKIP() << "no X server: " << why;
        probe_ = seat_->startProbe(why);
        ASSERT_TRUE(probe_) << why;
        ASSERT_TRUE(probe_->waitForLine("configure 1280 800", 10s));
        // Every portal session anybody opens on the seat's bus, as the bus carries it.
        monitor_ = ChildProcess::start(
            {"dbus-monitor", "--address", seat_->busAddress(), "type='method_call',member='CreateSession'"},
            seat_->environment(), why);
        if (!monitor_) GTEST_SKIP() << "dbus-monitor: " << why;
    }

    void TearDown() override {
        for (pid_t* pid : {&viewer_, &host_}) {
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
        }
    }

    pid_t start(const std::string& role, const std::string& display, const std::vector<std::string>& extra) {
        const fs::path base = root_ / role;
        for (const char* sub : {"rt", "state", "config", "data", "home"}) fs::create_directories(base / sub);
        fs::permissions(base / "rt", fs::perms::owner_all);
        std::vector<std::string> env{"DISPLAY=" + display,
                                     "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + (base / "rt").string(),
                                     "XDG_STATE_HOME=" + (base / "state").string(),
                                     "XDG_CONFIG_HOME=" + (base / "config").string(),
                                     "XDG_DATA_HOME=" + (base / "data").string(),
                                     "HOME=" + (base / "home").string(),
                                     "ORBENVAILE_E2E_ROLE=" + role,
                                     "ORBENVAILE_E2E_DIR=" + root_.string(),
                                     "ASAN_OPTIONS=detect_leaks=0"};
        env.insert(env.end(), extra.begin(), extra.end());
        return testing::shell::spawn({ORBENVAILE_E2E_APP}, env, true);
    }

    std::size_t portalSessions() const {
        const auto lines = monitor_->lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("member=CreateSession") != std::string::npos;
        }));
    }
    std::string hostFile() const {
        return readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    }

    std::unique_ptr<WaylandSeat> seat_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> hostX_, viewerX_;
    std::unique_ptr<ChildProcess> probe_, monitor_;
    pid_t host_ = -1, viewer_ = -1;
    testing::shell::TempFolder temp_;
    const fs::path root_ = temp_.path;
};

TEST_F(WaylandCastEnded, ACastTheDesktopEndedIsNotStartedAgainAndTheViewerIsToldThePersonStoppedIt) {
    host_ = start("host", hostX_->display(),
                  {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + seat_->waylandSocket(),
                   "DBUS_SESSION_BUS_ADDRESS=" + seat_->busAddress()});
    const auto hostLog = root_ / "host.log";
    ASSERT_TRUE(waitFor(
        [&] { return fs::exists(root_ / "host.txt") || readAll(hostLog).find("failed") != std::string::npos; }, 60000))
        << readAll(hostLog);
    ASSERT_TRUE(fs::exists(root_ / "host.txt")) << readAll(hostLog);
    viewer_ = start("viewer", viewerX_->display(), {});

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
