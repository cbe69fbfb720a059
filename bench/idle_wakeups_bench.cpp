// The running program doing nothing: how often its threads wake, and the CPU it uses, over a window
// (60 s, or ORBENVAILE_IDLE_SECONDS). The real program runs signed out on Xvfb with a tray
// (trayer) and a session bus of its own, up until its icon shows and a few seconds after; then
// each thread's context switches (/proc/<pid>/task/*/status: every wake-up is one) and run time
// (schedstat) are read at both ends of the window. Figures are counts from one run, reported as
// counters: wake-ups per minute in all and for the busiest threads, and the share of one core.
// The second run has a status-notifier watcher (the stand-in tray host) on the bus as well, as on
// desktops whose panel shows icons over D-Bus; it is left out where the tests' stand-ins are not
// built.
// ORBENVAILE_IDLE_APP names another build of the program to measure, for a figure before a change.
// Skips when Xvfb, trayer or dbus-daemon is missing.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"
#ifdef ORBENVAILE_IDLE_WITH_SNI
#include "testing/atspi/TrayHost.hpp"
#endif

#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ThreadTimes {
    std::string name;
    long long switches = 0;  // voluntary and not
    long long runNs = 0;
};

// Every thread of `pid` now, by thread id.
std::map<int, ThreadTimes> sample(pid_t pid) {
    std::map<int, ThreadTimes> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadTimes t;
        std::ifstream(task.path() / "comm") >> t.name;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                t.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
        std::ifstream(task.path() / "schedstat") >> t.runNs;
        out[std::atoi(task.path().filename().c_str())] = t;
    }
    return out;
}

struct Desktop {
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> server;
    std::unique_ptr<testing::shell::PrivateBus> bus;
    pid_t trayer = -1;
    fs::path root;
    std::string why;

    Desktop() {
        server = OrbenvaileMediaTesting::Xvfb::start(1280, 800, why);
        if (!server) return;
        bus = std::make_unique<testing::shell::PrivateBus>();
        if (!bus->up()) {
            why = "dbus-daemon is not installed or did not come up";
            server.reset();
            return;
        }
        trayer = testing::shell::spawnTrayHost(server->display());
        Display* d = XOpenDisplay(server->display().c_str());
        const Atom tray = d ? XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False) : 0;
        for (int i = 0; d && i < 500 && XGetSelectionOwner(d, tray) == 0; ++i) ::usleep(10000);
        const bool owned = d && XGetSelectionOwner(d, tray) != 0;
        if (d) XCloseDisplay(d);
        if (trayer < 0 || !owned) {
            why = "trayer is not installed or did not take the tray";
            server.reset();
            return;
        }
        char name[] = "/tmp/orbenvaile-idle-XXXXXX";
        root = ::mkdtemp(name);
        for (const char* sub : {"rt", "state", "config", "home"}) fs::create_directory(root / sub);
        fs::permissions(root / "rt", fs::perms::owner_all);
    }
    ~Desktop() {
        testing::shell::stopChild(trayer);
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::vector<std::string> env() const {
        return {"DISPLAY=" + server->display(), "XDG_RUNTIME_DIR=" + (root / "rt").string(),
                "XDG_STATE_HOME=" + (root / "state").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                "HOME=" + (root / "home").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus->address().toStdString()};
    }
};

// The program's log says when its icon went into the tray.
bool logSays(const fs::path& log, const std::string& text) {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

void BM_IdleProgram(benchmark::State& state) {
    Desktop desk;
    if (!desk.server) {
        state.SkipWithError(("no desktop: " + desk.why).c_str());
        return;
    }
    const char* seconds = std::getenv("ORBENVAILE_IDLE_SECONDS");
    const int window = seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
#ifdef ORBENVAILE_IDLE_WITH_SNI
    std::unique_ptr<testing::atspi::TrayHost> host;
    if (state.range(0) != 0) {
        testing::shell::ensureCoreApplication();
        host = std::make_unique<testing::atspi::TrayHost>(*desk.bus);
        if (!host->up()) {
            state.SkipWithError("the stand-in tray host could not take its name");
            return;
        }
    }
#else
    if (state.range(0) != 0) {
        state.SkipWithError("built without the tests' stand-in tray host");
        return;
    }
#endif
    const char* other = std::getenv("ORBENVAILE_IDLE_APP");
    const std::string program = other && *other ? other : ORBENVAILE_APP;
    for (auto _ : state) {
        const fs::path log = desk.root / "app.log";
        std::vector<std::string> env = desk.env();
        const pid_t app = testing::shell::spawn(
            {"/bin/sh", "-c", std::string("exec \"") + program + "\" >\"" + log.string() + "\" 2>&1"}, env);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && !logSays(log, "A system tray is there")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!logSays(log, "A system tray is there")) {
            testing::shell::stopChild(app);
            state.SkipWithError("the program did not show its icon within 30 s");
            return;
        }
        // Start-up work (the first feeds, the first redraws) is over well before this.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const auto before = sample(app);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(window));
        const auto after = sample(app);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        testing::shell::stopChild(app);

        long long total = 0;
        long long runNs = 0;
        std::map<std::string, long long> byName;
        for (const auto& [tid, now] : after) {
            const auto then = before.find(tid);
            const long long s0 = then == before.end() ? 0 : then->second.switches;
            const long long r0 = then == before.end() ? 0 : then->second.runNs;
            total += now.switches - s0;
            runNs += now.runNs - r0;
            // The main thread carries the program's name.
            byName[tid == app ? "main" : now.name] += now.switches - s0;
        }
        const double perMinute = 60.0 / elapsed;
        state.counters["wakeups_per_min"] = static_cast<double>(total) * perMinute;
        state.counters["cpu_percent"] = static_cast<double>(runNs) / 1e9 / elapsed * 100.0;
        state.counters["window_s"] = elapsed;
        std::vector<std::pair<long long, std::string>> busiest;
        for (const auto& [name, n] : byName)
            if (n > 0) busiest.emplace_back(n, name);
        std::sort(busiest.rbegin(), busiest.rend());
        for (std::size_t i = 0; i < busiest.size() && i < 4; ++i)
            state.counters["per_min_" + busiest[i].second] = static_cast<double>(busiest[i].first) * perMinute;
        state.SetIterationTime(elapsed);
    }
}
// 0: an X tray only; 1: a status-notifier watcher on the bus too.
BENCHMARK(BM_IdleProgram)->ArgName("bus_tray")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
