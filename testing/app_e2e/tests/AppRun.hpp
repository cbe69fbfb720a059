// The real program for end-to-end tests: a copy beside its own `backend.json`, its own home and
// XDG folders, started in a mount namespace that trusts the test CA, on the test's X server and
// buses, with its output kept in a log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace app_e2e {

class AppRun {
public:
    // Makes the copy and the folders under `root`.
    AppRun(const std::filesystem::path& root, const nlohmann::json& backend, const std::filesystem::path& bundle);
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    // Starts the copy with `env` added (the test's buses and display); false when it could not.
    bool start(const std::vector<std::string>& env);
    // Starts later copies in the network namespace that `path` names (/proc/PID/ns/net) rather
    // than the test's own.
    void setNetwork(const std::filesystem::path& path) { network_ = path; }
    // Whether the copy still runs.
    bool running();
    // Sends `signal` and waits (bounded) for the copy to end; its wait status, or -1.
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The copy's standard output and error so far, across runs.
    std::string output() const;
    const std::filesystem::path& home() const { return home_; }
    // The running copy's process id, or -1.
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path home_;
    std::filesystem::path bundle_;
    std::filesystem::path log_;
    std::filesystem::path network_;
    pid_t pid_ = -1;
};

}  // namespace app_e2e
