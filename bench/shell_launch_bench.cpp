// The application's launch under Xvfb with a tray (trayer): the time from starting the process to
// its icon shown in the tray, and the time a second launch with a link takes to hand the link to
// the running copy and exit. Skips when Xvfb or trayer is missing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/Process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using testing::shell::spawn;
using Clock = std::chrono::steady_clock;


// A viewable window of ours inside the tray: the embedded icon.
bool iconShown(Display* d, Window w, bool inTray) {
    XClassHint hint{};
    bool ours = false;
    if (XGetClassHint(d, w, &hint)) {
        ours = hint.res_name && std::strcmp(hint.res_name, "orbenvaile") == 0;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    XWindowAttributes a{};
    if (ours && inTray && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
        // The tray's own windows are trayer's; anything of ours below them is an embedded icon.
        bool tray = inTray;
        if (!tray && XGetClassHint(d, children[i], &hint)) {
            tray = hint.res_class && strcasecmp(hint.res_class, "trayer") == 0;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        found = iconShown(d, children[i], tray);
    }
    if (children) XFree(children);
    return found;
}

struct Desktop {
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> server;
    Display* d = nullptr;
    pid_t trayer = -1;
    fs::path root;
    std::string why;

    Desktop() {
        server = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
        if (!server) return;
        d = XOpenDisplay(server->display().c_str());
        trayer = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
                       {"DISPLAY=" + server->display()}, true);
        const Atom tray = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
        for (int i = 0; i < 500 && XGetSelectionOwner(d, tray) == 0; ++i) ::usleep(10000);
        if (XGetSelectionOwner(d, tray) == 0) {
            why = "trayer is not installed or did not take the tray";
            server.reset();
            return;
        }
        char name[] = "/tmp/orbenvaile-bench-XXXXXX";
        root = ::mkdtemp(name);
        for (const char* sub : {"rt", "state", "config", "home"}) fs::create_directory(root / sub);
        fs::permissions(root / "rt", fs::perms::owner_all);
    }
    ~Desktop() {
        if (trayer > 0) {
            ::kill(trayer, SIGTERM);
            ::waitpid(trayer, nullptr, 0);
        }
        if (d) XCloseDisplay(d);
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::vector<std::string> env() const {
        return {"DISPLAY=" + server->display(), "XDG_RUNTIME_DIR=" + (root / "rt").string(),
                "XDG_STATE_HOME=" + (root / "state").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                "HOME=" + (root / "home").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    }
    bool waitForIcon(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (iconShown(d, DefaultRootWindow(d), false)) return true;
            ::usleep(2000);
        }
        return false;
    }
    static void stop(pid_t app) {
        ::kill(app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
};

Desktop& desktop() {
    static Desktop instance;
    return instance;
}

void BM_LaunchToTrayIcon(benchmark::State& state) {
    Desktop& desk = desktop();
    if (!desk.server) {
        state.SkipWithError(("no desktop: " + desk.why).c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t app = spawn({ORBENVAILE_APP}, desk.env(), true);
        const bool shown = desk.waitForIcon(std::chrono::seconds(20));
        const auto end = Clock::now();
        Desktop::stop(app);
        if (!shown) {
            state.SkipWithError("the icon did not show within 20 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Let the tray forget the icon before the next launch.
        for (int i = 0; i < 500 && iconShown(desk.d, DefaultRootWindow(desk.d), false); ++i) ::usleep(2000);
    }
}
BENCHMARK(BM_LaunchToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SecondLaunchToExit(benchmark::State& state) {
    Desktop& desk = desktop();
    if (!desk.server) {
        state.SkipWithError(("no desktop: " + desk.why).c_str());
        return;
    }
    const pid_t first = spawn({ORBENVAILE_APP}, desk.env(), true);
    if (!desk.waitForIcon(std::chrono::seconds(20))) {
        Desktop::stop(first);
        state.SkipWithError("the first copy did not come up");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t second = spawn({ORBENVAILE_APP, "orbenvaile://mac?name=x"}, desk.env(), true);
        int status = 0;
        ::waitpid(second, &status, 0);
        const auto end = Clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the second launch did not exit with 0");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    Desktop::stop(first);
}
BENCHMARK(BM_SecondLaunchToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
