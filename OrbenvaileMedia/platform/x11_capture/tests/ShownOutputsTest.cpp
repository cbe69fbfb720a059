// Which RandR outputs are displays: from what the server reports, and on a server whose graphics
// card has sixteen connectors and one monitor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "XScreen.hpp"

extern char** environ;

namespace OrbenvaileMedia::x11 {
namespace {

namespace fs = std::filesystem;

OutputReport shown(std::uint32_t id, int x = 0, unsigned width = 1920) {
    return {id, false, id + 100, id + 200, x, 0, width, 1080};
}

TEST(ShownOutputs, OnlyConnectedOutputsDrivingACrtcWithAModeAreDisplays) {
    struct Row {
        const char* what;
        std::vector<OutputReport> reports;
        std::uint32_t primary;
        std::vector<std::uint32_t> ids;
        std::uint32_t main;
    };
    std::vector<OutputReport> card;  // sixteen connectors, monitors on the first and the third
    for (std::uint32_t id = 70; id < 86; ++id) card.push_back({id, true, 0, 0, 0, 0, 0, 0});
    card[0] = shown(70);
    card[2] = shown(72, 1920);
    OutputReport off = shown(71);  // a monitor turned off: connected, no CRTC
    off.crtc = off.crtcMode = off.width = off.height = 0;
    OutputReport blank = shown(71);  // a CRTC with no mode
    blank.crtcMode = 0;
    OutputReport unplugged = shown(71);  // still driving its CRTC until the desktop moves on
    unplugged.disconnected = true;
    const Row rows[] = {
        {"two monitors on a card of sixteen connectors", card, 72, {70, 72}, 72},
        {"no primary output", card, 0, {70, 72}, 70},
        {"the primary output shows nothing", card, 75, {70, 72}, 70},
        {"a monitor turned off", {shown(70), off}, 71, {70}, 70},
        {"a CRTC with no mode", {blank, shown(72)}, 0, {72}, 72},
        {"a monitor unplugged", {unplugged, shown(72)}, 0, {72}, 72},
        {"nothing shown", {off, unplugged}, 71, {}, 0},
        {"no outputs", {}, 0, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto list = shownOutputs(row.reports, row.primary);
        std::vector<std::uint32_t> ids;
        for (const auto& o : list.outputs) ids.push_back(o.id);
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(list.primary, row.main);
    }
    const auto two = shownOutputs(card, 72);
    ASSERT_EQ(two.outputs.size(), 2u);
    EXPECT_EQ(two.outputs[1].x, 1920);
    EXPECT_EQ(two.outputs[1].mode, (VideoSize{1920, 1080}));
}

// Xorg with the dummy driver, whose card has sixteen outputs of which the first is connected.
class DummyCard {
public:
    static std::unique_ptr<DummyCard> start(std::string& why) {
        const fs::path xorg = "/usr/lib/xorg/Xorg";
        if (::access(xorg.c_str(), X_OK) != 0 || !fs::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so")) {
            why = "Xorg with the dummy driver is not installed (xserver-xorg-core, xserver-xorg-video-dummy)";
            return nullptr;
        }
        auto card = std::unique_ptr<DummyCard>(new DummyCard);
        std::ofstream(card->folder_ / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x720"
    Virtual 2560 720
  EndSubSection
EndSection
)";
        std::mt19937 pick(std::random_device{}());
        for (int attempt = 0; attempt < 10; ++attempt)
            if (card->startOn(xorg, std::uniform_int_distribution<int>(5000, 9999)(pick))) return card;
        why = "Xorg with the dummy driver did not start (see its log under " + card->folder_.string() + ")";
        card->keepLog_ = true;
        return nullptr;
    }
    ~DummyCard() {
        if (pid_ > 0) stop();
        if (!keepLog_) fs::remove_all(folder_);
    }
    const std::string& display() const { return display_; }

private:
    DummyCard() {
        std::string pattern = (fs::temp_directory_path() / "dummy-card-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
    }

    // Ready once the server writes its display number to the descriptor -displayfd names.
    bool startOn(const fs::path& xorg, int number) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{xorg.string(), ":" + std::to_string(number), "-displayfd", "3",
                                      "-config", (folder_ / "xorg.conf").string(),
                                      "-logfile", (folder_ / "xorg.log").string(),
                                      "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts", "-keeptty"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, xorg.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string said;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (spawned == 0 && (said.empty() || said.back() != '\n')) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            char buffer[16];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(fds[0], buffer, sizeof buffer)) <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (spawned != 0) pid_ = -1;
        if (said.empty() || said.back() != '\n') {
            if (pid_ > 0) stop();
            return false;
        }
        said.pop_back();
        display_ = ":" + said;
        return true;
    }
    void stop() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(pid_, 0) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    fs::path folder_;
    pid_t pid_ = -1;
    std::string display_;
    bool keepLog_ = false;
};

// Gives output `index`, connected or not, a CRTC of its own showing the first CRTC's mode where
// the first shows it.
bool driveWithFirstMode(Display* d, int index) {
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources || resources->noutput <= index || resources->ncrtc <= index) return false;
    XRRCrtcInfo* first = XRRGetCrtcInfo(d, resources, resources->crtcs[0]);
    if (!first) return false;
    RROutput output = resources->outputs[index];
    XRRAddOutputMode(d, output, first->mode);
    const Status status = XRRSetCrtcConfig(d, resources, resources->crtcs[index], CurrentTime, first->x, first->y,
                                           first->mode, RR_Rotate_0, &output, 1);
    XRRFreeCrtcInfo(first);
    XRRFreeScreenResources(resources);
    XSync(d, False);
    return status == RRSetConfigSuccess;
}

TEST(ShownOutputsOnACard, OfSixteenConnectorsOnlyTheOneWithAMonitorIsADisplay) {
    std::string why;
    const auto card = DummyCard::start(why);
    if (!card) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(card->display().c_str());
    ASSERT_NE(d, nullptr);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    ASSERT_NE(resources, nullptr);
    ASSERT_EQ(resources->noutput, 16);
    const auto first = static_cast<std::uint32_t>(resources->outputs[0]);
    XRRFreeScreenResources(resources);

    X11ScreenSource source(X11CaptureOptions{card->display(), nullptr});
    const auto expectOnlyTheFirst = [&] {
        const auto list = source.displays();
        ASSERT_EQ(list.displays.size(), 1u);
        EXPECT_EQ(list.displays[0].id, first);
        EXPECT_EQ(list.displays[0].mode, (VideoSize{1280, 720}));
        EXPECT_EQ(list.mainDisplay, first);
        EXPECT_EQ(CaptureDisplay::all(source), (std::vector<CaptureDisplay>{{first, 1280, 720, true}}));
    };
    expectOnlyTheFirst();
    // An output with no monitor still driving a CRTC, as an unplugged one does for a while.
    ASSERT_TRUE(driveWithFirstMode(d, 1));
    expectOnlyTheFirst();
    XCloseDisplay(d);
}

}  // namespace
}  // namespace OrbenvaileMedia::x11
