// A private PulseAudio server for one copy of the program: speakers (a null sink whose monitor the
// test records) and a microphone (a pipe source the test feeds), in a folder of its own. The copy
// reaches it through PULSE_SERVER in `env()`.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app_e2e {

class SoundRoom {
public:
    // None when no server runs here; `why` says why.
    static std::unique_ptr<SoundRoom> start(const std::filesystem::path& folder, std::string& why);
    ~SoundRoom();
    SoundRoom(const SoundRoom&) = delete;
    SoundRoom& operator=(const SoundRoom&) = delete;

    std::vector<std::string> env() const;

    // Feeds a steady sine (16-bit mono, 48 kHz) into the microphone until the room goes.
    void playIntoMicrophone(double frequency);
    // Records the speakers from now on (float mono, 48 kHz); `heard` reads what came so far.
    bool listen();
    std::vector<float> heard() const;

private:
    SoundRoom() = default;
    std::string server() const;

    std::filesystem::path folder_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
    std::atomic<bool> playing_{false};
    std::thread player_;
};

}  // namespace app_e2e
