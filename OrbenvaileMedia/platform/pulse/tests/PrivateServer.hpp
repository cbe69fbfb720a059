// A private PulseAudio server for the engine's tests, in a temporary runtime folder of its own,
// with a null sink "orbtest" and whatever modules a test adds; and the small process helpers it
// needs. Where no server can be started the tests skip and say why.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"

extern char** environ;

namespace OrbenvaileMedia::pulse {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Starts `argv` with `extraEnv` added to ours, standard output and error to `logFile`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& logFile) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a child for at most `limit`; kills it when it does not end. Returns its exit status.
inline std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

class PrivateServer {
public:
    // Empty when the server runs; else why it could not start. `modules` are loaded after the
    // null sink "orbtest", each as "name arguments", with "{dir}" standing for the server's folder.
    std::string start(const std::vector<std::string>& modules = {}) {
        const auto program = findProgram("pulseaudio");
        if (!program) return "the pulseaudio program is not installed";
        char pattern[] = "/tmp/orbenvaile-pulse-XXXXXX";
        if (!::mkdtemp(pattern)) return "no temporary folder";
        dir_ = pattern;
        socket_ = dir_ + "/native";
        log_ = dir_ + "/server.log";
        env_ = {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                "XDG_CONFIG_HOME=" + dir_ + "/config", "PULSE_SERVER=unix:" + socket_};
        std::vector<std::string> argv{*program, "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--system=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                      "--load=module-null-sink sink_name=orbtest rate=48000 channels=2"};
        for (auto m : modules) {
            for (auto at = m.find("{dir}"); at != std::string::npos; at = m.find("{dir}")) m.replace(at, 5, dir_);
            argv.push_back("--load=" + m);
        }
        pid_ = spawn(argv, env_, log_);
        if (pid_ < 0) return "pulseaudio could not be started";
        // A server that refuses to run (as root, without a system bus ...) exits; one that runs
        // opens its socket.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "pulseaudio exited at once: " + logTail();
            }
            struct stat st {};
            if (::stat(socket_.c_str(), &st) == 0) {
                try {
                    PulseAudioEngine probe(options());
                    return {};
                } catch (const AudioError&) {
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return "pulseaudio did not answer within 10 s: " + logTail();
    }

    ~PrivateServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            reap(pid_, 5s);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    PulseOptions options() const {
        PulseOptions o;
        o.server = "unix:" + socket_;
        o.applicationName = "Orbenvaile test";
        o.timeout = 5s;
        return o;
    }

    // The server's own folder, removed with it.
    const std::string& folder() const { return dir_; }

    // Runs pactl against this server; true when it succeeded in time.
    bool pactl(const std::vector<std::string>& args) {
        const auto program = findProgram("pactl");
        if (!program) return false;
        std::vector<std::string> argv{*program, "--server=unix:" + socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn(argv, env_, log_);
        if (pid < 0) return false;
        const auto status = reap(pid, 10s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

private:
    std::string logTail() const {
        std::ifstream in(log_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 400 ? all.substr(all.size() - 400) : all;
    }

    std::string dir_;
    std::string socket_;
    std::string log_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
};

}  // namespace OrbenvaileMedia::pulse
