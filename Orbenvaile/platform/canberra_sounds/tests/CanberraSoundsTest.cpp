#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/shell/Process.hpp"

#include "Orbenvaile/platform/CanberraSounds.hpp"

namespace Orbenvaile::platform {
namespace {

TEST(CanberraSoundsTest, OurNamesMapToTheThemesEvents) {
    EXPECT_EQ(themeSoundFor("Submarine"), std::optional<std::string>("phone-incoming-call"));
    EXPECT_EQ(themeSoundFor("Glass"), std::optional<std::string>("message-new-instant"));
    EXPECT_EQ(themeSoundFor("Ping"), std::nullopt);
    dispatch::RecordingLogSink log;
    CanberraSounds sounds(log);
    EXPECT_EQ(sounds.playLooping("Ping"), nullptr);
    // With or without a sound server this neither hangs nor crashes; dropping it stops it.
    auto playing = sounds.playLooping("Submarine");
    playing.reset();
    sounds.play("Ping");
    sounds.play("Glass");
}

// Rings start and stop in quick succession, as requests come and go; the sound system's own threads
// may still be busy with a sound when it is dropped, and nothing may run code that is gone. The
// sounds go to a private sound server when one starts here (through ALSA's PulseAudio plugin).
TEST(CanberraSoundsTest, SoundsStartedAndDroppedInQuickSuccession) {
    testing::shell::TempFolder folder;
    pid_t server = -1;
    if (testing::shell::installed("pulseaudio")) {
        const std::string dir = folder.path.string(), socket = dir + "/native";
        server = testing::shell::spawn(
            {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket, "--load=module-null-sink"},
            {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir + "/runtime"}, true);
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    }
    dispatch::RecordingLogSink log;
    CanberraSounds sounds(log);
    for (int i = 0; i < 40; ++i) {
        auto ring = sounds.playLooping("Submarine");
        auto other = sounds.playLooping("Glass");
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 15));
        ring.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 * 5));
        other.reset();
    }
    if (server > 0) {
        ::unsetenv("PULSE_SERVER");
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
}

}  // namespace
}  // namespace Orbenvaile::platform
