// The application's telemetry as the program runs it, for the crash-and-restart test: the log
// file mirrored into the system log, the crash handlers, and the telemetry start-up with the service
// root and key given as arguments. "first" consents to crash reports and error logs through the
// sections' models, writes a log line and is killed by SIGSEGV; "second" starts after that crash and
// keeps synchronising, as activations do, until the file "stop" appears in $HOME.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorCrashes/platform/CrashRecords.hpp"
#include "Orbenvaile/LiveLog/LiveLog.hpp"
#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"
#include "dispatch/SerialExecutor.hpp"

using namespace Orbenvaile;
using namespace Orbenvaile::telemetry;

namespace {

bool waitOn(dispatch::Executor& main, const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        bool ok = false;
        main.runSync([&] { ok = done(); });
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string phase = argv[3];
    const std::filesystem::path home = std::getenv("HOME");

    LiveLog log(LiveLog::defaultFolder(),
                std::make_unique<dispatch::SerialExecutor>(dispatch::QueueName{"log", "orbenvaile-log"}),
                dispatch::systemClock(), SystemLog::shared().liveLogMirror("LiveLog"));
    log.open("orbenvaile");
    if (const auto folder =
            KTWelkorCrashes::platform::standardCrashFolder(std::getenv("XDG_STATE_HOME"), home.c_str())) {
        const auto [version, build] = KTWelkorCrashes::welkorBundleVersionLabels();
        KTWelkorCrashes::platform::installCrashHandlers(*folder, version, build);
    }
    // The relaunch marker's part: a run that did not end cleanly leaves it behind.
    const auto marker = home / "running";
    const bool unclean = std::filesystem::exists(marker);
    std::ofstream(marker) << ::getpid();

    auto main = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName{"main", "orbenvaile"});
    TelemetryStartUpOptions options;
    options.backend = {std::string(argv[1]), std::string(argv[2])};
    options.previousRunUnclean = unclean;
    options.computerName = [] { return std::optional<std::string>("scenario-box"); };
    auto startUp = std::make_shared<TelemetryStartUp>(main, options);
    main->runSync([&] {
        startUp->configure();
        startUp->startSharing();
    });

    if (phase == "first") {
        auto crashes = CrashReportsSection::make(startUp->crashReports());
        if (!waitOn(*main, [&] { return !startUp->crashReports()->running(); })) return 3;
        main->runSync([&] { crashes->toggle(true); });
        if (!waitOn(*main, [&] { return !crashes->updating && crashes->toggleOn(); })) return 4;
        auto logs = startUp->errorLogs();
        if (!waitOn(*main, [&] { return logs->client() && !logs->running(); })) return 5;
        main->runSync([&] { ErrorLogsSection(logs).toggle(true); });
        if (!waitOn(*main, [&] { return !logs->busy() && logs->status() && logs->status()->consentAccepted; }))
            return 6;
        log.write("scenario-box lost the call from 10.0.0.9 in /home/ann/calls");
        log.flush();
        ::kill(::getpid(), SIGSEGV);
        return 7;
    }
    // Activations until the test has seen both reports.
    for (int i = 0; i < 100 && !std::filesystem::exists(home / "stop"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        main->runSync([&] { startUp->becameActive(); });
    }
    // A clean end: no synchronisation left half-way.
    waitOn(*main, [&] { return !startUp->crashReports()->running() && !startUp->errorLogs()->running(); });
    std::filesystem::remove(marker);
    return std::filesystem::exists(home / "stop") ? 0 : 8;
}
