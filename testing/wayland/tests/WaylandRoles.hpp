// What the Wayland end-to-end runs share: the headless seat with its test client, an X server for
// each role's own windows, and the end-to-end program started as the host on the seat or as the
// viewer that opens it with a guest code over loopback.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/Process.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace OrbenvaileWaylandTesting {

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class WaylandRoles : public ::testing::Test {
protected:
    static constexpr int width = 1280, height = 800;

    // The seat (with XWayland, where asked), both X servers and the test client; the test is
    // skipped where one cannot start.
    void startSeat(bool xwayland = false) {
        using namespace std::chrono_literals;
        std::string why;
        seat_ = WaylandSeat::start({width, height, "#202020", xwayland}, why);
        if (!seat_) GTEST_SKIP() << why;
        hostX_ = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
        if (hostX_) viewerX_ = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
        if (!hostX_ || !viewerX_) GTEST_SKIP() << "no X server: " << why;
        probe_ = seat_->startProbe(why);
        ASSERT_TRUE(probe_) << why;
        ASSERT_TRUE(probe_->waitForLine("configure 1280 800", 10s));
    }

    void TearDown() override {
        for (pid_t* pid : {&viewer_, &host_}) {
            if (*pid > 0) {
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
        }
    }

    // With no `display`, the program gets neither an X display nor QT_QPA_PLATFORM: it chooses.
    pid_t start(const std::string& role, const std::string& display, const std::vector<std::string>& extra) {
        namespace fs = std::filesystem;
        const fs::path base = root_ / role;
        for (const char* sub : {"rt", "state", "config", "data", "home"}) fs::create_directories(base / sub);
        fs::permissions(base / "rt", fs::perms::owner_all);
        std::vector<std::string> env{"DISPLAY=" + display,
                                     display.empty() ? "QT_QPA_PLATFORM=" : "QT_QPA_PLATFORM=xcb",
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
    // The environment of a host on the seat.
    std::vector<std::string> onTheSeat() const {
        return {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + seat_->waylandSocket(),
                "DBUS_SESSION_BUS_ADDRESS=" + seat_->busAddress()};
    }
    // The host on the Wayland seat, then the viewer once the host has written host.txt. The host's
    // windows on its X server, or on the compositor itself with an empty `hostDisplay`.
    void startBoth(std::optional<std::string> hostDisplay = std::nullopt) {
        host_ = start("host", hostDisplay.value_or(hostX_->display()), onTheSeat());
        const auto hostLog = root_ / "host.log";
        ASSERT_TRUE(waitFor(
            [&] {
                return std::filesystem::exists(root_ / "host.txt") ||
                       readAll(hostLog).find("failed") != std::string::npos;
            },
            60000))
            << readAll(hostLog);
        ASSERT_TRUE(std::filesystem::exists(root_ / "host.txt")) << readAll(hostLog);
        viewer_ = start("viewer", viewerX_->display(), {});
    }
    // The program's own log file of a role.
    std::string programLog(const std::string& role) const {
        return readAll(root_ / role / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    }

    std::unique_ptr<WaylandSeat> seat_;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> hostX_, viewerX_;
    std::unique_ptr<ChildProcess> probe_;
    pid_t host_ = -1, viewer_ = -1;
    testing::shell::TempFolder temp_;
    const std::filesystem::path root_ = temp_.path;
};

}  // namespace OrbenvaileWaylandTesting
