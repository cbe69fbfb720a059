// The audio engine under the audio graph: one output that sums the attached sources, one input
// (the chosen microphone) with a tap, device choice by identifier, configuration-change notices,
// and the default output's monitor as a second input for capturing what this machine plays.
//
// Linux meanings: a device's UID is a PulseAudio sink name (output) or source name (input); an
// unknown UID takes the server's default without complaint. Voice processing is a request to the
// sound server for echo cancellation on the input stream, honoured where the server has an
// echo-cancel filter; nothing ducks other audio. There is no microphone permission.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrbenvaileMedia {

// A stream format: 32-bit float samples, interleaved when there is more than one channel.
struct AudioFormat {
    double sampleRate = 0.0;
    int channels = 0;

    bool usable() const { return sampleRate > 0.0 && channels > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// Samples in a format, interleaved: frames() x channels.
struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples;

    std::size_t frames() const { return format.channels > 0 ? samples.size() / static_cast<std::size_t>(format.channels) : 0; }
};

struct AudioDevice {
    std::string uid;
    std::string name;  // for people
    bool isInput = false;
    bool isOutput = false;
    bool isMonitor = false;  // an input that records an output
    bool operator==(const AudioDevice&) const = default;
};

class AudioEngine {
public:
    // Sources render in this format: 48 kHz, stereo, interleaved float.
    static constexpr double outputSampleRate = 48000.0;
    static constexpr int outputChannels = 2;
    // Frames per tap buffer the graph asks for: the most a buffer carries. Back-ends hand on
    // 20 ms packets of it as they come (installTap), so the microphone's packets leave one by one.
    static constexpr std::size_t tapFrames = 4800;

    using SourceId = std::uint64_t;
    // Fills all of `out` (frames x 2 samples) and returns true when that is silence. Runs on the
    // engine's output thread: it may only copy prepared samples.
    using RenderCallback = std::function<bool(std::span<float> out)>;
    // Receives input buffers on the engine's input thread.
    using TapCallback = std::function<void(const AudioBuffer& buffer)>;
    using ChangeHandler = std::function<void()>;

    virtual ~AudioEngine() = default;

    // Sources are summed into the output while the engine runs. After detachSource returns the
    // callback is not running and is never called again.
    virtual SourceId attachSource(RenderCallback render) = 0;
    virtual void detachSource(SourceId id) = 0;

    // Runs the output and, while a tap is installed, the input. Throws AudioError.
    virtual void start() = 0;
    virtual void stop() = 0;
    // False again once a stream failed (a device vanished, the server went away).
    virtual bool isRunning() const = 0;

    // The chosen input's own format; not usable() when there is no input.
    virtual AudioFormat inputFormat() = 0;
    // Input buffers in `format` go to `tap` while the engine runs. `framesPerBuffer` is the most a
    // buffer carries: the back-end hands the input on in whole packets as they come, each one
    // 20 ms Opus packet's time at the format's rate (TapGatherer), so that the capture does not
    // send several packets in one burst, which leaves a receiver's jitter buffer dry between them.
    // After removeTap returns the tap is not running and is never called again. Throws AudioError.
    virtual void installTap(const AudioFormat& format, std::size_t framesPerBuffer, TapCallback tap) = 0;
    virtual void removeTap() = 0;
    // Asks for echo cancellation on the input from the next input stream on. Throws AudioError.
    virtual void setVoiceProcessing(bool on) = 0;

    virtual std::vector<AudioDevice> devices() = 0;
    // The device's number, or none for an unknown UID.
    virtual std::optional<std::uint32_t> deviceID(const std::string& uid) = 0;
    // None (or an unknown UID) is the default device; takes effect at the next stream.
    virtual void setInputDevice(const std::optional<std::string>& uid) = 0;
    virtual void setOutputDevice(const std::optional<std::string>& uid) = 0;

    // Called, on a thread of the engine's, when devices appear or vanish, the defaults change or
    // a running stream fails. After setting another handler the old one is no longer running
    // (unless it is the caller) and is never called again.
    virtual void setConfigurationChangeHandler(ChangeHandler handler) = 0;

    // What the default output plays, as 48 kHz stereo buffers, whether or not the engine runs.
    // Throws AudioError.
    virtual void startMonitor(TapCallback tap) = 0;
    virtual void stopMonitor() = 0;
};

}  // namespace OrbenvaileMedia
