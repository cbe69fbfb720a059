// The one audio engine through which call audio is played and the microphone captured. Players
// attach their sources; the microphone capture installs its tap through it, with voice processing
// on while the tap is live. The graph chooses devices, keeps the engine running exactly while a
// source or the tap needs it, and repairs itself after a configuration change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/platform/AudioEngine.hpp"

namespace OrbenvaileMedia {

class AudioGraph {
public:
    using ErrorHandler = std::function<void(const AudioError&)>;

    // Registers for configuration changes; starts nothing.
    explicit AudioGraph(std::shared_ptr<AudioEngine> engine);
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // Told when the engine fails to start again; called without the graph's lock, so it may call
    // back into the graph.
    void setOnError(ErrorHandler handler);

    // Starts the engine if a source or the tap needs it and it is not running.
    void resume();
    // None is the default device. A changed input while the microphone is live stops the
    // microphone and reports deviceChanged to its loss handler; the new input takes effect at the
    // next startMicrophone.
    void setDevices(const std::optional<std::string>& inputUID, const std::optional<std::string>& outputUID);
    // The device's number for its UID, or none when the engine does not know it.
    std::optional<std::uint32_t> deviceID(const std::string& uid);

    // A player's source; starts the engine. Throws AudioError, and then nothing has changed.
    AudioEngine::SourceId attach(AudioEngine::RenderCallback render);
    // Removes a source; stops the engine when nothing else needs it.
    void detach(AudioEngine::SourceId id);

    // Installs the microphone tap (4,800-frame buffers in the input's own format) with voice
    // processing and returns that format. `lost` is told at most once, after the lock is released,
    // when the microphone stops on its own. Throws AudioError after undoing its changes.
    AudioFormat startMicrophone(AudioEngine::TapCallback tap, ErrorHandler lost);
    void stopMicrophone();

    bool microphoneLiveForTesting() const;
    std::size_t sourceCountForTesting() const;

private:
    void startWhenNeeded();  // under lock_; throws AudioError
    void detachTap();        // under lock_
    bool needsEngine() const { return !sources_.empty() || static_cast<bool>(tap_); }
    std::optional<std::string> known(const std::optional<std::string>& uid);
    void configurationChanged();

    std::shared_ptr<AudioEngine> engine_;
    mutable std::mutex lock_;
    std::vector<AudioEngine::SourceId> sources_;  // guarded by lock_
    AudioEngine::TapCallback tap_;                // guarded by lock_
    ErrorHandler tapLost_;                        // guarded by lock_
    ErrorHandler onError_;                        // guarded by lock_
    std::optional<std::string> inputUID_;         // guarded by lock_
    std::optional<std::string> outputUID_;        // guarded by lock_
};

}  // namespace OrbenvaileMedia
