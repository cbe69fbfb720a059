// Two processes of the end-to-end build, each on an X server and with folders of its own: the
// viewer opens the host with a guest code, the host's prompt reaches the call model and is
// answered with control, the viewer's session streams with control and its window shows the
// session's canvas with the host's screen on it, a click on it lands at the same point of a test
// window at the host, and both quit cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
         "XDG_DATA_HOME=" + (base / "data").string(), "HOME=" + (base / "home").string(), "ORBENVAILE_E2E_ROLE=" + role,
         "ORBENVAILE_E2E_DIR=" + root.string(), "ASAN_OPTIONS=detect_leaks=0"},
        true);
}

// What a shell command wrote to its standard output and error.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, f)) out += buffer;
        ::pclose(f);
    }
    return out;
}

// Luma PSNR in dB between the host's screen and the picture at `area` ("WxH+X+Y") of the viewer's
// screen, brought to the host's size; -1 when it cannot be measured.
double lumaPsnr(const fs::path& root, const std::string& host, const std::string& viewer, const std::string& area) {
    const auto file = [&](const char* name) { return (root / name).string(); };
    run("DISPLAY=" + host + " import -window root " + file("host.png"));
    run("DISPLAY=" + viewer + " import -window root " + file("viewer.png"));
    run("convert " + file("host.png") + " -colorspace Gray " + file("host-y.png"));
    run("convert " + file("viewer.png") + " -crop " + area + " +repage -resize 1280x800! -colorspace Gray " +
        file("viewer-y.png"));
    const auto out = run("compare -metric PSNR " + file("host-y.png") + " " + file("viewer-y.png") + " null:");
    if (out.rfind("inf", 0) == 0) return 1000;
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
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
    for (const char* tool : {"import", "convert", "compare", "xdotool"}) {
        if (!testing::shell::installed(tool)) GTEST_SKIP() << tool << " is not installed";
    }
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
            const bool done =
                log.find("control granted") != std::string::npos && log.find("canvas in window") != std::string::npos;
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

    // The canvas over the viewer's screen shows the host's screen.
    ASSERT_TRUE(waitFor([&] { return readAll(viewerLog).find("picture drawn\n") != std::string::npos; }, 30000))
        << readAll(viewerLog);
    int px = 0, py = 0, pw = 0, ph = 0;
    const auto seenPicture = readAll(viewerLog);
    std::istringstream(seenPicture.substr(seenPicture.find("picture at ") + 11)) >> px >> py >> pw >> ph;
    ASSERT_GT(pw, 0) << seenPicture;
    ASSERT_GT(ph, 0) << seenPicture;
    const std::string area =
        std::to_string(pw) + "x" + std::to_string(ph) + "+" + std::to_string(px) + "+" + std::to_string(py);
    double psnr = -1;
    waitFor([&] { return (psnr = lumaPsnr(root, host.x->display(), viewer.x->display(), area)) > 30; }, 20000);
    EXPECT_GT(psnr, 30) << "luma PSNR in dB";

    // A click a quarter into the picture lands at the same relative point of the host's test
    // window, (320, 200) on its 1280 x 800 screen.
    const auto clickX = std::to_string(px + pw / 4);
    const auto clickY = std::to_string(py + ph / 4);
    const auto clicked = [&] { return readAll(root / "host.log").find("click ") != std::string::npos; };
    waitFor(
        [&] {
            run("DISPLAY=" + viewer.x->display() + " xdotool mousemove " + clickX + " " + clickY + " click 1");
            return waitFor(clicked, 2000);
        },
        20000);
    const auto hostLog = readAll(root / "host.log");
    const auto at = hostLog.find("click ");
    ASSERT_NE(at, std::string::npos) << hostLog;
    int x = -100, y = -100;
    std::istringstream(hostLog.substr(at + 6)) >> x >> y;
    EXPECT_NEAR(x, 320, 3);
    EXPECT_NEAR(y, 200, 3);
    std::printf("picture %dx%d at (%d, %d); luma PSNR %.1f dB; the click for (320, 200) landed at (%d, %d)\n", pw, ph,
                px, py, psnr, x, y);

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
