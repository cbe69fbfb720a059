#include "SoundRoom.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>

#include "testing/media/AudioSignals.hpp"
#include "testing/shell/Process.hpp"

namespace app_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string logTail(const fs::path& log) {
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 300 ? all.substr(all.size() - 300) : all;
}

}  // namespace

std::unique_ptr<SoundRoom> SoundRoom::start(const fs::path& folder, std::string& why) {
    for (const char* tool : {"pulseaudio", "pactl", "parec"}) {
        if (!testing::shell::installed(tool)) {
            why = std::string(tool) + " is not installed";
            return nullptr;
        }
    }
    std::unique_ptr<SoundRoom> room(new SoundRoom);
    room->folder_ = folder;
    fs::create_directories(folder / "config");
    const std::string dir = folder.string();
    room->server_ = testing::shell::spawn(
        {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
         "--realtime=no", "--high-priority=no", "--log-target=file:" + dir + "/server.log",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native",
         "--load=module-null-sink sink_name=speakers rate=48000 channels=2",
         "--load=module-pipe-source source_name=microphone file=" + dir +
             "/microphone format=s16le rate=48000 channels=1"},
        // Off the test's session bus, where the first server's name would stop the second.
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus", "DISPLAY=", "XDG_RUNTIME_DIR=" + dir, "HOME=" + dir,
         "PULSE_RUNTIME_PATH=" + dir + "/runtime", "XDG_CONFIG_HOME=" + dir + "/config"},
        true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string probe = "pactl --server=" + room->server() + " info >/dev/null 2>&1";
    while (std::chrono::steady_clock::now() < deadline) {
        if (room->server_ <= 0 || ::waitpid(room->server_, nullptr, WNOHANG) == room->server_) {
            room->server_ = -1;
            why = "pulseaudio exited at once: " + logTail(folder / "server.log");
            return nullptr;
        }
        if (fs::exists(folder / "native") && std::system(probe.c_str()) == 0) return room;
        std::this_thread::sleep_for(100ms);
    }
    why = "pulseaudio did not answer within 10 s: " + logTail(folder / "server.log");
    return nullptr;
}

SoundRoom::~SoundRoom() {
    playing_ = false;
    if (player_.joinable()) player_.join();
    end(recorder_);
    end(server_);
}

std::string SoundRoom::server() const {
    return "unix:" + (folder_ / "native").string();
}

std::vector<std::string> SoundRoom::env() const {
    return {"PULSE_SERVER=" + server()};
}

void SoundRoom::playIntoMicrophone(double frequency) {
    if (playing_.exchange(true)) return;
    const fs::path fifo = folder_ / "microphone";
    player_ =
        std::thread([this, fifo, frequency] { OrbenvaileMediaTesting::playToneIntoPipe(fifo, frequency, playing_); });
}

bool SoundRoom::listen() {
    if (recorder_ > 0) return true;
    recorder_ =
        testing::shell::spawn({"sh", "-c",
                               "exec parec --server=" + server() +
                                   " -d speakers.monitor --raw --format=float32le --rate=48000 --channels=1 > " +
                                   (folder_ / "heard.raw").string()},
                              {}, true);
    return recorder_ > 0;
}

std::vector<float> SoundRoom::heard() const {
    std::ifstream in(folder_ / "heard.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (samples.empty()) return samples;
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace app_e2e
