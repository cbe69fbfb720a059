// Two processes of the end-to-end build, each on an X server and with folders of its own: the
// viewer opens the host with a guest code, the host's prompt reaches the call model and is
// answered with control, the viewer's session streams with control and its window shows the
// session's canvas, and both quit cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/Process.hpp"

namespace {

namespace fs = std::filesystem;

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
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

struct Side {
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> x;
    pid_t pid = -1;
};

// The role's process with its own runtime, state, config, data and home folders.
pid_t start(const std::string& role, const fs::path& root, const std::string& display) {
    const fs::path base = root / role;
    for (const char* sub : {"rt", "state", "config", "data", "home"}) fs::create_directories(base / sub);
    fs::permissions(base / "rt", fs::perms::owner_all);
    return testing::shell::spawn(
        {ORBENVAILE_E2E_APP},
        {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + (base / "rt").string(),
         "XDG_STATE_HOME=" + (base / "state").string(), "XDG_CONFIG_HOME=" + (base / "config").string(),
         "XDG_DATA_HOME=" + (base / "data").string(), "HOME=" + (base / "home").string(),
         "ORBENVAILE_E2E_ROLE=" + role, "ORBENVAILE_E2E_DIR=" + root.string(), "ASAN_OPTIONS=detect_leaks=0"},
        true);
}

int quit(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = -1;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndToEnd, TheViewerOpensTheHostWhichAnswersWithControlAndBothQuitCleanly) {
    std::string why;
    Side host, viewer;
    host.x = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
    if (host.x) viewer.x = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
    if (!host.x || !viewer.x) GTEST_SKIP() << "no X server: " << why;
    testing::shell::TempFolder temp;
    const fs::path& root = temp.path;

    host.pid = start("host", root, host.x->display());
    ASSERT_TRUE(waitFor([&] { return fs::exists(root / "host.txt") || fs::exists(root / "host.log"); }, 60000));
    ASSERT_TRUE(fs::exists(root / "host.txt")) << readAll(root / "host.log");
    viewer.pid = start("viewer", root, viewer.x->display());

    const auto viewerLog = root / "viewer.log";
    ASSERT_TRUE(waitFor(
        [&] {
            const auto log = readAll(viewerLog);
            const bool done = log.find("control granted") != std::string::npos &&
                              log.find("canvas in window") != std::string::npos;
            return done || log.find("failed") != std::string::npos;
        },
        60000))
        << readAll(viewerLog);
    const auto seen = readAll(viewerLog);
    EXPECT_NE(seen.find("viewing\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("streaming\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("control granted\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("canvas in window\n"), std::string::npos) << seen;
    const auto hostSeen = readAll(root / "host.log");
    EXPECT_NE(hostSeen.find("ringing E2E viewer\n"), std::string::npos) << hostSeen;
    EXPECT_NE(hostSeen.find("answered\n"), std::string::npos) << hostSeen;

    EXPECT_EQ(quit(viewer.pid), 0);
    EXPECT_EQ(quit(host.pid), 0);
    EXPECT_NE(readAll(viewerLog).find("quitting\n"), std::string::npos);
    EXPECT_NE(readAll(root / "host.log").find("quitting\n"), std::string::npos);

    // Each kept its own log file from start-up on.
    const auto hostFile = readAll(root / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    EXPECT_NE(hostFile.find("hosting on port "), std::string::npos) << hostFile;
    EXPECT_NE(hostFile.find(": allowed to control"), std::string::npos) << hostFile;
    const auto viewerFile = readAll(root / "viewer" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    EXPECT_NE(viewerFile.find("viewing e2e-host at 127.0.0.1:"), std::string::npos) << viewerFile;
}

}  // namespace
