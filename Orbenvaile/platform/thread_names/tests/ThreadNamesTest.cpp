// Every thread a component of the program starts carries a name of its own in the thread list
// (at most 15 bytes, "orb-..."), never the process's own name: a row per component, each started
// the way the program starts it, its threads read back from /proc/self/task.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KTWelkorCrashes/Configuration.hpp"
#include "KTWelkorCrashes/WelkorCrashes.hpp"
#include "KTWelkorDiagnostics/WelkorDiagnostics.hpp"
#include "KTWelkorLite/Facade.hpp"
#include "Orbenvaile/platform/CanberraSounds.hpp"
#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/Xvfb.hpp"
#include "testing/shell/Process.hpp"

namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The names of this process's threads, the main thread left out.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    const std::string main = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == main) continue;
        const std::string name = firstLine(task.path() / "comm");
        if (!name.empty()) names.push_back(name);  // empty: the thread ended while we read
    }
    return names;
}

// The thread names once `settled` holds for them, or as they are after 5 s.
template <class Settled>
std::vector<std::string> threadNamesOnce(Settled settled) {
    auto names = threadNames();
    for (int i = 0; i < 100 && !settled(names); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names = threadNames();
    }
    return names;
}

// The names of `expected` that no thread carries after up to 5 s.
std::vector<std::string> missingNames(const std::vector<std::string>& expected) {
    const auto missingFrom = [&](const std::vector<std::string>& names) {
        std::vector<std::string> missing;
        for (const auto& name : expected)
            if (std::find(names.begin(), names.end(), name) == names.end()) missing.push_back(name);
        return missing;
    };
    return missingFrom(threadNamesOnce([&](const auto& names) { return missingFrom(names).empty(); }));
}

// A private X server and sound server for the rows that need them.
struct Servers {
    testing::shell::TempFolder folder;
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> x;
    std::string noX;
    pid_t sound = -1;
    std::string soundSocket;

    Servers() {
        x = OrbenvaileMediaTesting::Xvfb::start(640, 480, noX);
        if (!testing::shell::installed("pulseaudio")) return;
        const std::string dir = folder.path.string();
        soundSocket = dir + "/native";
        sound = testing::shell::spawn(
            {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + soundSocket, "--load=module-null-sink"},
            {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/runtime"}, true);
        for (int i = 0; i < 200 && !std::filesystem::exists(soundSocket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(soundSocket)) {
            testing::shell::stopChild(sound);
            sound = -1;
        }
    }
    ~Servers() { testing::shell::stopChild(sound); }
    bool hasSound() const { return sound > 0; }
    std::string display() const { return x ? x->display() : std::string(); }
};

class NoLog final : public KTWelkorLite::WALog {
public:
    void logDebug(const std::string&) override {}
    void logInfo(const std::string&) override {}
    void logError(const std::string&) override {}
};

enum class Needs { nothing, x, sound };

struct Row {
    const char* component;
    Needs needs;
    std::vector<std::string> names;
    // Starts the component; what it returns keeps it running until the row is done.
    std::function<std::shared_ptr<void>(Servers&, dispatch::Executor& main)> start;
};

template <class T>
std::shared_ptr<void> kept(std::shared_ptr<T> value) {
    return std::static_pointer_cast<void>(std::move(value));
}

const std::vector<Row>& rows() {
    static dispatch::RecordingLogSink log;
    static const std::vector<Row> table = {
        {"take-back shortcut", Needs::x, {"orb-hotkeys"},
         [](Servers& s, dispatch::Executor&) {
             auto keys = std::make_shared<Orbenvaile::platform::X11HotKeys>(s.display(), log);
             EXPECT_EQ(keys->registerTakeBack([] {}), 0);
             return kept(keys);
         }},
        {"curtain's input shield", Needs::x, {"orb-curtain"},
         [](Servers& s, dispatch::Executor&) {
             auto shield = std::make_shared<Orbenvaile::x11::X11InputShield>(s.display());
             EXPECT_TRUE(shield->raise({}));
             return kept(shield);
         }},
        {"curtain's cover windows", Needs::x, {"orb-covers"},
         [](Servers& s, dispatch::Executor& main) {
             return kept(std::make_shared<Orbenvaile::x11::X11CoverWindows>(main, s.display()));
         }},
        {"local activity watch", Needs::x, {"orb-activity"},
         [](Servers& s, dispatch::Executor& main) {
             auto monitor = std::make_shared<Orbenvaile::x11::X11LocalInputMonitor>(main, s.display());
             EXPECT_TRUE(monitor->start());
             return kept(monitor);
         }},
        {"ringing sound", Needs::sound, {"orb-sound-loop", "orb-sound-play"},
         [](Servers& s, dispatch::Executor&) {
             ::setenv("PULSE_SERVER", ("unix:" + s.soundSocket).c_str(), 1);
             auto sounds = std::make_shared<Orbenvaile::platform::CanberraSounds>(log);
             std::shared_ptr<Orbenvaile::PlayingSound> ring = sounds->playLooping("Submarine");
             EXPECT_NE(ring, nullptr) << "the sound theme's ring did not play";
             return kept(std::make_shared<std::pair<decltype(sounds), decltype(ring)>>(sounds, ring));
         }},
        {"sound server connection", Needs::sound, {"orb-sound-srv", "orb-audio.notif"},
         [](Servers& s, dispatch::Executor&) {
             OrbenvaileMedia::pulse::PulseOptions options;
             options.server = "unix:" + s.soundSocket;
             return kept(std::make_shared<OrbenvaileMedia::pulse::PulseAudioEngine>(options));
         }},
        {"telemetry facade", Needs::nothing, {"orb-wk-uploads", "orb-wk-retry", "orb-wk-log"},
         [](Servers&, dispatch::Executor&) {
             auto main = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("orbenvaile.t-main"));
             auto facade = KTWelkorLite::KTWelkorLite::make(KTWelkorLite::WelkorFacadeDependencies::standard(main));
             return kept(std::make_shared<std::pair<decltype(main), decltype(facade)>>(main, facade));
         }},
        {"crash reports", Needs::nothing, {"orb-wk-crashes", "orb-wk-crashreq", "orb-wk-crashlog"},
         [](Servers&, dispatch::Executor&) {
             auto environment =
                 std::make_shared<KTWelkorCrashes::WelkorCrashEnvironment>(KTWelkorCrashes::WelkorCrashEnvironment::standard());
             auto configuration = std::make_shared<KTWelkorCrashes::WelkorCrashConfiguration>(
                 KTWelkorCrashes::WelkorCrashConfiguration::make("https://telemetry.invalid", std::string(32, 'k'),
                                                                 "com.example.app", "1.0", "service", {}, false,
                                                                 std::nullopt, std::make_shared<NoLog>(), false));
             return kept(std::make_shared<std::pair<decltype(environment), decltype(configuration)>>(environment,
                                                                                                    configuration));
         }},
        {"error log sharing", Needs::nothing, {"orb-wk-diag", "orb-wk-diag-req"},
         [](Servers&, dispatch::Executor&) {
             return kept(std::make_shared<KTWelkorDiagnostics::WelkorDiagnosticsEnvironment>(
                 KTWelkorDiagnostics::WelkorDiagnosticsEnvironment::standard()));
         }},
    };
    return table;
}

TEST(ThreadNames, EveryComponentsThreadsCarryTheirOwnNames) {
    testing::shell::TempFolder home;
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    Servers servers;
    const std::string processName = firstLine("/proc/self/comm");
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    std::vector<std::string> skipped;
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.component);
        if (row.needs == Needs::x && !servers.x) {
            skipped.push_back(std::string(row.component) + " (" + servers.noX + ")");
            continue;
        }
        if (row.needs == Needs::sound && !servers.hasSound()) {
            skipped.push_back(std::string(row.component) + " (no sound server)");
            continue;
        }
        auto running = row.start(servers, main);
        for (const auto& name : row.names) EXPECT_LE(name.size(), 15u) << name;
        EXPECT_EQ(missingNames(row.names), std::vector<std::string>{});
        // A thread carries the process's name from its start until it names itself: only one that
        // keeps it is unnamed.
        const auto names = threadNamesOnce(
            [&](const auto& seen) { return std::count(seen.begin(), seen.end(), processName) == 0; });
        std::string list;
        for (const auto& name : names) list += " " + name;
        EXPECT_EQ(std::count(names.begin(), names.end(), processName), 0)
            << "a thread still carries the process's own name \"" << processName << "\" after 5 s; the threads:"
            << list;
    }
    if (!skipped.empty()) {
        std::string why = "rows left out:";
        for (const auto& s : skipped) why += " " + s + ";";
        GTEST_SKIP() << why;
    }
}

}  // namespace
