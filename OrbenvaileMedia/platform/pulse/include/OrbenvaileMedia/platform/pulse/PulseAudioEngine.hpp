// The audio engine on a PulseAudio server, through libpulse's threaded main loop. One playback
// stream (float, 48 kHz, stereo) sums the attached sources; one record stream in the input's own
// format feeds the tap in buffers of the asked size; a second record stream on the default
// output's monitor serves system-sound capture (it hears this process's own playback too: the
// server has no per-process exclusion). A monitor is the input only when chosen by name: a
// default source that is a monitor means the machine has no microphone.
//
// Device UIDs are sink and source names; an unknown name takes the server's default. Voice
// processing asks the server for echo cancellation on the record stream ("filter.want" =
// "echo-cancel", "media.role" = "phone"); a server with its filter modules loaded applies it,
// others record unprocessed. Nothing ducks other audio. Configuration changes come from the
// server's subscription events (sinks and sources added or removed, defaults changed) and from
// streams that fail; the handler runs on an executor of the engine's own.
//
// Every wait on the server is bounded by the options' time-out. Render and tap callbacks run on
// the main loop's thread: they must not call into the engine.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "OrbenvaileMedia/platform/AudioEngine.hpp"

namespace OrbenvaileMedia::pulse {

struct PulseOptions {
    // A server address ("unix:/path"); none: the user's own server.
    std::optional<std::string> server;
    std::string applicationName = "Orbenvaile";
    std::chrono::milliseconds timeout{5000};
};

class PulseAudioEngine final : public AudioEngine {
public:
    // Connects to the server. Throws AudioError when it cannot within the time-out.
    explicit PulseAudioEngine(PulseOptions options);
    PulseAudioEngine() : PulseAudioEngine(PulseOptions{}) {}
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    SourceId attachSource(RenderCallback render) override;
    void detachSource(SourceId id) override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    AudioFormat inputFormat() override;
    void installTap(const AudioFormat& format, std::size_t framesPerBuffer, TapCallback tap) override;
    void removeTap() override;
    void setVoiceProcessing(bool on) override;
    std::vector<AudioDevice> devices() override;
    std::optional<std::uint32_t> deviceID(const std::string& uid) override;
    void setInputDevice(const std::optional<std::string>& uid) override;
    void setOutputDevice(const std::optional<std::string>& uid) override;
    void setConfigurationChangeHandler(ChangeHandler handler) override;
    void startMonitor(TapCallback tap) override;
    void stopMonitor() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace OrbenvaileMedia::pulse
