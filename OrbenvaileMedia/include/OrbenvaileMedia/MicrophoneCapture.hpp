// The microphone as 20 ms Opus packets: a tap on the shared graph's input, each buffer converted
// to 48 kHz mono float (libswresample), handed to `onSamples`, gated by a MicGate, encoded, and
// every packet handed to `onPacket` with its capture time in milliseconds. The gate judges each
// buffer by the level of the last tap buffer's worth of sound (MicLevelWindow), as long as the
// graph asks for, though the back-ends hand the input on in 20 ms packets. The gate's time and
// the stamps come from the clock the capture is given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/Bytes.hpp"
#include "OrbenvaileMedia/MicGate.hpp"
#include "dispatch/Clock.hpp"

namespace OrbenvaileMedia {

class MicrophoneCapture {
public:
    MicrophoneCapture(std::shared_ptr<AudioGraph> graph, const dispatch::Clock& clock);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Set these before start(). onSamples and onPacket run on the engine's input thread with the
    // capture's lock held: they must not call back into this capture.
    std::function<void(const Data& packet, std::uint32_t captureTimeMs)> onPacket;
    std::function<void(const std::vector<float>& samples)> onSamples;
    // Told, on the thread that noticed, when the microphone stops on its own.
    std::function<void(const AudioError& error)> onStopped;

    // Does nothing while live. Throws AudioCodecError, AudioError (the graph's, or noConverter).
    void start();
    // Stops without calling onStopped.
    void stop();
    bool isLive() const;

    // A copy of the gate; a new gate takes effect with the next buffer.
    MicGate gate() const;
    void setGate(const MicGate& gate);

    // Linux has no microphone permission: always granted.
    static bool hasPermission() { return true; }
    static void requestPermission(const std::function<void(bool granted)>& completion) { completion(true); }

    // Output room for a converted buffer: frames x 48000 / rate, fraction dropped, plus 64.
    static std::uint32_t outputCapacity(std::size_t frames, double inputSampleRate);

    // The gate a new capture starts with: off, -45 dB, 0.45 s.
    static MicGate defaultGate() { return MicGate(false, -45.0f, 0.45); }

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<AudioGraph> graph_;
    std::mutex control_;
};

}  // namespace OrbenvaileMedia
