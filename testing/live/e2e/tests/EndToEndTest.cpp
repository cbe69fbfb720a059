// Two processes of the end-to-end build, each on an X server and with folders of its own: the
// viewer opens the host, with a guest code or as a member of the host account's team through the
// directory of the stand-in services; the host's prompt reaches the call model and is answered
// with control, the viewer's session streams with control and its window shows the session's
// canvas with the host's screen on it, a click on it lands at the same point of a test window at
// the host, and both quit cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "E2eAccounts.hpp"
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

// The word after `prefix` on the first line that has it; empty when none does.
std::string wordAfter(const std::string& log, const std::string& prefix) {
    const auto at = log.find(prefix);
    if (at == std::string::npos) return {};
    std::string word;
    std::istringstream(log.substr(at + prefix.size())) >> word;
    return word;
}

// Two X servers (of 1280 x 800 unless a test's fixture says otherwise) and a folder; the roles'
// processes are started by the test and ended with it.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"import", "convert", "compare", "xdotool"}) {
            if (!testing::shell::installed(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        std::string why;
        // The roles take the engine's usual port on loopback: in a network of the test's own, a
        // test running beside this one cannot take it over once this one's host is gone.
        if (!testing::shell::ownNetwork(why)) std::printf("on the machine's own loopback: %s\n", why.c_str());
        host_.x = OrbenvaileMediaTesting::Xvfb::start(hostScreen_.first, hostScreen_.second, why);
        if (host_.x) viewer_.x = OrbenvaileMediaTesting::Xvfb::start(viewerScreen_.first, viewerScreen_.second, why);
        if (!host_.x || !viewer_.x) GTEST_SKIP() << "no X server: " << why;
    }

    void TearDown() override {
        for (Side* side : {&viewer_, &host_}) {
            if (side->pid > 0) {
                ::kill(side->pid, SIGKILL);
                ::waitpid(side->pid, nullptr, 0);
            }
        }
    }

    // The role's process with its own runtime, state, config, data and home folders.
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
                                     // A sanitizer's report goes to a file beside the role's
                                     // folders (its standard error is not kept).
                                     "ASAN_OPTIONS=detect_leaks=0:log_path=" + (base / "sanitizer").string(),
                                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=" +
                                         (base / "sanitizer").string()};
        env.insert(env.end(), extra.begin(), extra.end());
        return testing::shell::spawn({ORBENVAILE_E2E_APP}, env, true);
    }

    // Starts the host, then the viewer once the host has written host.txt (whose last word it
    // gives back in `hostWord`).
    void startBoth(const std::vector<std::string>& hostEnv, const std::vector<std::string>& viewerEnv,
                   std::string& hostWord) {
        host_.pid = start("host", host_.x->display(), hostEnv);
        const auto hostLog = root_ / "host.log";
        ASSERT_TRUE(waitFor(
            [&] { return fs::exists(root_ / "host.txt") || readAll(hostLog).find("failed") != std::string::npos; },
            60000))
            << readAll(hostLog);
        ASSERT_TRUE(fs::exists(root_ / "host.txt")) << readAll(hostLog);
        std::string port, key;
        std::istringstream(readAll(root_ / "host.txt")) >> port >> key >> hostWord;
        viewer_.pid = start("viewer", viewer_.x->display(), viewerEnv);
    }

    // From the viewer's side of the session `id` to both quitting: the session streams with
    // control, its window shows the host's screen, a click lands where it should and both quit
    // cleanly with their log files kept. `road` names the run in the figures printed.
    void checkSession(const std::string& road, const std::string& id, const std::string& caller) {
        const auto viewerLog = root_ / "viewer.log";
        ASSERT_TRUE(waitFor(
            [&] {
                const auto log = readAll(viewerLog);
                const bool done = log.find("control granted") != std::string::npos &&
                                  log.find("canvas in window") != std::string::npos;
                return done || log.find("failed") != std::string::npos;
            },
            60000))
            << readAll(viewerLog) << "host:\n"
            << readAll(root_ / "host.log") << "host's log file:\n"
            << readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
        const auto seen = readAll(viewerLog);
        EXPECT_NE(seen.find("viewing\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("streaming\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("control granted\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("canvas in window\n"), std::string::npos) << seen;
        const auto hostSeen = readAll(root_ / "host.log");
        EXPECT_NE(hostSeen.find("ringing " + caller + "\n"), std::string::npos) << hostSeen;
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
        waitFor([&] { return (psnr = lumaPsnr(root_, host_.x->display(), viewer_.x->display(), area)) > 30; }, 20000);
        EXPECT_GT(psnr, 30) << "luma PSNR in dB";

        // A click a quarter into the picture lands at the same relative point of the host's test
        // window, (320, 200) on its 1280 x 800 screen.
        const auto landed = clickUntilTheHostTells(px + pw / 4, py + ph / 4);
        ASSERT_TRUE(landed) << readAll(root_ / "host.log");
        const auto [x, y] = *landed;
        EXPECT_NEAR(x, 320, 3);
        EXPECT_NEAR(y, 200, 3);
        std::printf("%s: picture %dx%d at (%d, %d); luma PSNR %.1f dB; the click for (320, 200) landed at (%d, %d)\n",
                    road.c_str(), pw, ph, px, py, psnr, x, y);

        // A copy that does not end cleanly shows its own log file too: what it did while quitting.
        EXPECT_EQ(testing::shell::quitAsLogoutDoes(viewer_.pid), 0) << readAll(viewerLog) << ownLog("viewer");
        viewer_.pid = -1;
        EXPECT_EQ(testing::shell::quitAsLogoutDoes(host_.pid), 0) << readAll(root_ / "host.log") << ownLog("host");
        host_.pid = -1;
        EXPECT_NE(readAll(viewerLog).find("quitting\n"), std::string::npos);
        EXPECT_NE(readAll(root_ / "host.log").find("quitting\n"), std::string::npos);

        // Each kept its own log file from start-up on.
        const auto hostFile = readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
        EXPECT_NE(hostFile.find("hosting on port "), std::string::npos) << hostFile;
        EXPECT_NE(hostFile.find(": allowed to control"), std::string::npos) << hostFile;
        const auto viewerFile = readAll(root_ / "viewer" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
        EXPECT_NE(viewerFile.find("viewing " + id + " at 127.0.0.1:"), std::string::npos) << viewerFile;
    }

    // Waits for a line of the viewer's log that begins with `prefix`; empty when none came.
    std::string viewerLine(const std::string& prefix, int ms) {
        std::string line;
        waitFor(
            [&] {
                std::istringstream log(readAll(root_ / "viewer.log"));
                for (std::string l; std::getline(log, l);)
                    if (l.rfind(prefix, 0) == 0) line = l;
                return !line.empty();
            },
            ms);
        return line;
    }
    // Clicks at (x, y) of the viewer's screen until the host's test window tells of a click (the
    // first may come before the viewer's input is ready); where it landed on the host's screen,
    // none when no click came.
    std::optional<std::pair<int, int>> clickUntilTheHostTells(int x, int y) {
        const auto clicked = [&] { return readAll(root_ / "host.log").find("click ") != std::string::npos; };
        waitFor(
            [&] {
                run("DISPLAY=" + viewer_.x->display() + " xdotool mousemove " + std::to_string(x) + " " +
                    std::to_string(y) + " click 1");
                return waitFor(clicked, 2000);
            },
            20000);
        const auto hostLog = readAll(root_ / "host.log");
        const auto at = hostLog.find("click ");
        if (at == std::string::npos) return std::nullopt;
        std::pair<int, int> landed{-100, -100};
        std::istringstream(hostLog.substr(at + 6)) >> landed.first >> landed.second;
        return landed;
    }
    // The viewer's screen as a person sees it, kept for looking at.
    void shoot(const std::string& name) {
        const fs::path shots = ORBENVAILE_SCREENSHOTS;
        fs::create_directories(shots);
        run("DISPLAY=" + viewer_.x->display() + " import -window root " + (shots / (name + ".png")).string());
    }
    // The role's own log file and any sanitizer report it left.
    std::string ownLog(const char* role) {
        std::string out =
            "\n--- its log file\n" + readAll(root_ / role / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / role, ec))
            if (e.path().filename().string().starts_with("sanitizer."))
                out += "\n--- " + e.path().filename().string() + "\n" + readAll(e.path());
        return out;
    }
    // Whether the role's process still runs, for a wait that ran out.
    static std::string running(pid_t pid) {
        int status = 0;
        if (pid <= 0) return "not started";
        if (::waitpid(pid, &status, WNOHANG) == 0) return "still running";
        return WIFEXITED(status)     ? "exited with " + std::to_string(WEXITSTATUS(status))
               : WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                     : "gone";
    }
    std::string logs() {
        return "viewer:\n" + readAll(root_ / "viewer.log") + "host:\n" + readAll(root_ / "host.log") +
               "viewer's log file:\n" + readAll(root_ / "viewer" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    }

    std::pair<int, int> hostScreen_{1280, 800}, viewerScreen_{1280, 800};
    Side host_, viewer_;
    testing::shell::TempFolder temp_;
    const fs::path root_ = temp_.path;
};

TEST_F(EndToEnd, WithAGuestCodeTheViewerOpensTheHostWhichAnswersWithControlAndBothQuitCleanly) {
    std::string code;
    ASSERT_NO_FATAL_FAILURE(startBoth({}, {}, code));
    EXPECT_FALSE(code.empty());
    ASSERT_NO_FATAL_FAILURE(checkSession("guest code", "e2e-host", "E2E viewer"));
}

// Both sign in to the stand-in as members of one team; the host publishes its computer with its
// engine's port, the viewer finds it in the directory and opens it, and the host's account check
// admits the viewer's device before the prompt.
TEST_F(EndToEnd, AsATeamMemberTheViewerOpensTheHostFromTheDirectoryAndBothQuitCleanly) {
    OrbenvaileLiveTesting::E2eAccounts accounts;
    const auto backend = root_ / "backend";
    accounts.writeBackend(backend);
    std::string macID;
    ASSERT_NO_FATAL_FAILURE(
        startBoth(accounts.environment("host", backend), accounts.environment("viewer", backend), macID));
    const auto hostSeen = readAll(root_ / "host.log");
    EXPECT_NE(hostSeen.find("signed in as " + accounts.host().uid + "\n"), std::string::npos) << hostSeen;
    EXPECT_EQ(wordAfter(hostSeen, "published "), macID);

    // The directory gives the viewer the host's computer as published.
    ASSERT_TRUE(waitFor(
        [&] {
            return !wordAfter(readAll(root_ / "viewer.log"), "found ").empty() ||
                   readAll(root_ / "viewer.log").find("failed") != std::string::npos;
        },
        30000))
        << "the viewer " << running(viewer_.pid) << "\n"
        << logs() << ownLog("viewer");
    const auto viewerSeen = readAll(root_ / "viewer.log");
    EXPECT_NE(viewerSeen.find("signed in as " + accounts.viewer().uid + "\n"), std::string::npos) << viewerSeen;
    EXPECT_EQ(wordAfter(viewerSeen, "found "), macID) << viewerSeen;
    EXPECT_EQ(wordAfter(viewerSeen, macID + " as "), accounts.host().uid) << viewerSeen;
    // The team's copy of the host's record carries its engine's port at the loopback address.
    const auto published = accounts.standin().document(
        "groups/" + std::string(OrbenvaileLiveTesting::E2eAccounts::teamID) + "/hosts/" + macID);
    ASSERT_TRUE(published);
    std::string port;
    std::istringstream(readAll(root_ / "host.txt")) >> port;
    const auto field = [&](const char* pointer) { return published->value(nlohmann::json::json_pointer(pointer), ""); };
    EXPECT_EQ(field("/fields/port/integerValue"), port);
    EXPECT_EQ(field("/fields/address/stringValue"), "127.0.0.1");
    EXPECT_EQ(field("/fields/owner/stringValue"), accounts.host().uid);

    // The host names a viewer by the e-mail its sign-in proved, else as its People list names the
    // account: here by the team's entry, whose e-mail the viewer's device key proves nothing of.
    ASSERT_NO_FATAL_FAILURE(checkSession("account", accounts.host().uid, accounts.viewer().email));

    // Both signed in with their provider tokens; the host's account check read the viewer's device
    // from the directory and took the viewer as a member of its team.
    EXPECT_EQ(accounts.standin().count("POST", "/v1/accounts:signInWithIdp"), 2u);
    const auto requests = accounts.standin().log();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
        return r.method == "GET" && r.path.find("/users/" + accounts.viewer().uid + "/devices/") != std::string::npos;
    }));
    const auto hostFile = readAll(root_ / "host" / "state" / "orbenvaile" / "logs" / "orbenvaile.log");
    EXPECT_NE(hostFile.find("host: allowed account " + accounts.viewer().uid + " (127.0.0.1, group E2E)"),
              std::string::npos)
        << hostFile;
}

// Why a session closed reaches the person at the viewer.

// The person at one's own computer declines: the window that waited says so and stays.
TEST_F(EndToEnd, ADeclinedRequestForOnesOwnComputerIsSaidInItsWindow) {
    std::string code;
    ASSERT_NO_FATAL_FAILURE(startBoth({"ORBENVAILE_E2E_ANSWER=decline"}, {}, code));
    const auto said = viewerLine("window says: ", 60000);
    EXPECT_EQ(said, "window says: E2E host: the person at the host said no | The session has ended.") << logs();
    EXPECT_NE(readAll(root_ / "host.log").find("declined\n"), std::string::npos) << logs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(readAll(root_ / "viewer.log").find("session ended"), std::string::npos) << logs();
    shoot("declined-own-computer");
}

// A team member declines a request to see their screen: the refusal is the failure the viewer is
// shown, in the host's words.
TEST_F(EndToEnd, ADeclinedScreenRequestShowsTheRefusal) {
    OrbenvaileLiveTesting::E2eAccounts accounts;
    const auto backend = root_ / "backend";
    accounts.writeBackend(backend);
    std::string macID;
    auto hostEnv = accounts.environment("host", backend);
    hostEnv.push_back("ORBENVAILE_E2E_ANSWER=decline");
    ASSERT_NO_FATAL_FAILURE(startBoth(hostEnv, accounts.environment("viewer", backend), macID));
    const auto failure = viewerLine("failure: ", 60000);
    EXPECT_TRUE(failure.ends_with(": the person at the host said no")) << failure << "\n" << logs();
    EXPECT_EQ(failure.find("closed the connection"), std::string::npos) << logs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shoot("declined-screen-request");
}

// The host's process is killed while its screen shows: within the silence time the window says
// the host is gone.
TEST_F(EndToEnd, AKilledHostIsShownGoneWithinTheSilenceTime) {
    OrbenvaileLiveTesting::E2eAccounts accounts;
    const auto backend = root_ / "backend";
    accounts.writeBackend(backend);
    std::string macID;
    ASSERT_NO_FATAL_FAILURE(
        startBoth(accounts.environment("host", backend), accounts.environment("viewer", backend), macID));
    ASSERT_TRUE(waitFor([&] { return readAll(root_ / "viewer.log").find("picture drawn\n") != std::string::npos; },
                        60000))
        << logs();
    const auto killed = std::chrono::steady_clock::now();
    ::kill(host_.pid, SIGKILL);
    ::waitpid(host_.pid, nullptr, 0);
    host_.pid = -1;
    const auto said = viewerLine("window says: ", 10000);
    const auto after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_NE(said.find(" is gone | "), std::string::npos) << logs();
    EXPECT_LT(after, 6.0) << "seconds from the kill to the window saying so";
    std::printf("killed host: the window said \"%s\" %.1f s after the kill\n", said.c_str(), after);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shoot("host-gone");
}

// A viewer whose screen has another shape than the host's: 1024 x 640 against 1024 x 768.
class EndToEndShapes : public EndToEnd {
protected:
    EndToEndShapes() {
        hostScreen_ = {1024, 768};
        viewerScreen_ = {1024, 640};
    }
};

// The box of the dark pixels in `area` ("WxH+X+Y") of the picture `file`, as ImageMagick finds it;
// {-1, -1} when it cannot.
std::pair<int, int> darkBox(const fs::path& file, const std::string& area) {
    const auto out = run("convert " + file.string() + " -crop " + area +
                         " +repage -colorspace Gray -threshold 50% -negate -trim -format '%w %h' info:");
    int w = -1, h = -1;
    std::istringstream(out) >> w >> h;
    return {w, h};
}

// The host's screen reaches the viewer fitted, its shape kept: a circle on it is a circle in the
// viewer's window (not an ellipse 1.20 times too wide), and a click on the circle's centre lands at
// the centre of the host's screen.
TEST_F(EndToEndShapes, ACircleOnTheHostsScreenStaysRoundOnAViewerScreenOfAnotherShape) {
    std::string code;
    ASSERT_NO_FATAL_FAILURE(startBoth({"ORBENVAILE_E2E_TARGET=circle"}, {}, code));
    const auto viewerLog = root_ / "viewer.log";
    ASSERT_TRUE(waitFor(
        [&] {
            const auto log = readAll(viewerLog);
            return log.find("picture drawn\n") != std::string::npos || log.find("failed") != std::string::npos;
        },
        60000))
        << logs();
    const auto seen = readAll(viewerLog);
    ASSERT_NE(seen.find("picture drawn\n"), std::string::npos) << logs();
    int px = 0, py = 0, pw = 0, ph = 0;
    std::istringstream(seen.substr(seen.find("picture at ") + 11)) >> px >> py >> pw >> ph;
    ASSERT_GT(pw, 0) << seen;
    // The picture keeps the host's screen's shape (4:3), whatever room the window gives it.
    EXPECT_NEAR(pw * 768.0 / 1024.0, ph, 2) << "picture " << pw << " x " << ph;

    // The circle is 240 across on the host's screen, from x = 16, y = 264: at the picture's scale
    // it is as wide as high. Measured in the picture's left part, which only the circle darkens.
    const double scale = ph / 768.0;
    const std::string left = std::to_string(static_cast<int>(272 * pw / 1024.0)) + "x" + std::to_string(ph) + "+" +
                             std::to_string(px) + "+" + std::to_string(py);
    const double diameter = 240 * scale;
    const fs::path shots = ORBENVAILE_SCREENSHOTS;
    fs::create_directories(shots);
    const fs::path shot = shots / "shape-viewer-of-another-shape.png";
    std::pair<int, int> circle{-1, -1};
    waitFor(
        [&] {
            run("DISPLAY=" + viewer_.x->display() + " import -window root " + shot.string());
            circle = darkBox(shot, left);
            return std::abs(circle.first - diameter) <= 2 && std::abs(circle.second - diameter) <= 2;
        },
        20000);
    EXPECT_NEAR(circle.first, diameter, 2) << "the circle's width in the viewer's picture";
    EXPECT_NEAR(circle.second, diameter, 2) << "the circle's height in the viewer's picture";

    // A click on the circle's centre lands at its centre on the host, (136, 384).
    const auto landed = clickUntilTheHostTells(px + static_cast<int>(std::lround(136 * scale)),
                                               py + static_cast<int>(std::lround(384 * scale)));
    ASSERT_TRUE(landed) << logs();
    const auto [x, y] = *landed;
    EXPECT_NEAR(x, 136, 3);
    EXPECT_NEAR(y, 384, 3);
    std::printf(
        "a 1024 x 640 viewer of a 1024 x 768 screen: %s; picture %dx%d at (%d, %d); the circle %d x %d "
        "(%.1f expected, 240 x 240 on the host); the click on its centre landed at (%d, %d)\n",
        wordAfter(readAll(root_ / "viewer" / "state" / "orbenvaile" / "logs" / "orbenvaile.log"), ": stream ").c_str(),
        pw, ph, px, py, circle.first, circle.second, diameter, x, y);
}

}  // namespace

