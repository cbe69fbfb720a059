// An audio engine without a device. While running it renders its sources in 10 ms blocks on an
// executor of the kit (so a ManualClock drives it) and keeps what it rendered; microphone and
// monitor buffers, the device list, start and voice-processing failures and configuration
// changes come from the test. Callbacks run on the thread that delivers or renders.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbenvaileMedia/platform/AudioEngine.hpp"
#include "OrbenvaileMedia/platform/TapGatherer.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileMedia::null_audio {

class NullAudioEngine final : public AudioEngine {
public:
    static constexpr std::size_t blockFrames = 480;  // 10 ms at 48 kHz

    struct Options {
        // Render every 10 ms while running; off, the test renders with renderNow().
        bool autoRender = true;
    };

    explicit NullAudioEngine(dispatch::ExecutorFactory& executors, Options options);
    explicit NullAudioEngine(dispatch::ExecutorFactory& executors) : NullAudioEngine(executors, Options{}) {}
    ~NullAudioEngine() override;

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

    // Scripts.
    // What the input reports (48 kHz mono at first); an unusable format is "no input".
    void setInputFormat(const AudioFormat& format);
    void setDeviceList(std::vector<AudioDevice> devices);
    // The next `count` starts throw AudioError with `message`.
    void failNextStarts(int count, const std::string& message = "the audio engine could not start");
    // Turning voice processing on throws while a message is set.
    void failVoiceProcessing(std::optional<std::string> message);
    // Hands a buffer to the tap now, as it is, on the calling thread: false without a tap or while
    // stopped.
    bool deliverInput(const AudioBuffer& buffer);
    // What the input device took next, in the tap's format, in pieces as a device gives them: the
    // tap gets it as every back-end hands it on (TapGatherer), each buffer as soon as it is whole,
    // on the calling thread. False without a tap or while stopped.
    bool captureInput(std::span<const float> samples);
    // Hands a buffer to the monitor tap now: false without one.
    bool deliverMonitor(const AudioBuffer& buffer);
    // A configuration change: the engine stops, as a device change stops a real one, unless told
    // otherwise, then the handler runs on the calling thread.
    void changeConfiguration(bool stopsEngine = true);
    // Renders `frames` frames of the sources now, on the calling thread, and returns the mix.
    std::vector<float> renderNow(std::size_t frames);
    // Everything rendered by the 10 ms rhythm since the last call.
    std::vector<float> takeRendered();

    // What it was told.
    int startCount() const;
    int stopCount() const;
    bool tapInstalled() const;
    AudioFormat tapFormat() const;
    std::size_t tapBufferFrames() const;
    bool voiceProcessing() const;
    std::optional<std::string> inputDevice() const;
    std::optional<std::string> outputDevice() const;
    std::size_t sourceCount() const;
    bool monitoring() const;

private:
    std::vector<float> render(std::size_t frames);

    Options options_;
    std::unique_ptr<dispatch::Executor> executor_;

    mutable std::mutex state_;
    bool running_ = false;                  // guarded by state_
    int starts_ = 0;                        // guarded by state_
    int stops_ = 0;                         // guarded by state_
    int failStarts_ = 0;                    // guarded by state_
    std::string failStartMessage_;          // guarded by state_
    std::optional<std::string> failVoice_;  // guarded by state_
    bool voice_ = false;                    // guarded by state_
    AudioFormat input_{48000.0, 1};         // guarded by state_
    std::vector<AudioDevice> deviceList_;   // guarded by state_
    std::optional<std::string> inputDevice_;   // guarded by state_
    std::optional<std::string> outputDevice_;  // guarded by state_
    std::vector<float> rendered_;           // guarded by state_
    dispatch::Timer renderTimer_;           // guarded by state_

    // Held while the callbacks they guard run, so removing one waits for a call under way.
    mutable std::recursive_mutex renderLock_;
    std::map<SourceId, RenderCallback> sources_;  // guarded by renderLock_
    SourceId nextSource_ = 1;                     // guarded by renderLock_
    mutable std::recursive_mutex tapLock_;
    TapCallback tap_;                        // guarded by tapLock_
    AudioFormat tapFormat_;                  // guarded by tapLock_
    std::size_t tapFrames_ = 0;              // guarded by tapLock_
    TapGatherer tapBuffers_;                 // guarded by tapLock_
    mutable std::recursive_mutex monitorLock_;
    TapCallback monitor_;                    // guarded by monitorLock_
    std::recursive_mutex handlerLock_;
    ChangeHandler handler_;                  // guarded by handlerLock_
};

}  // namespace OrbenvaileMedia::null_audio
