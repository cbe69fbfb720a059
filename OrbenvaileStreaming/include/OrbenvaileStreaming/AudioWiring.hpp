// The sound seams of the pipelines on the audio module's own parts: a viewer's playback on an
// AudioPlayer, the host's sound encoder on Opus, and the system sound from the audio engine's
// monitor of the default output.
#pragma once

#include <memory>
#include <mutex>

#include "OrbenvaileMedia/AudioPlayback.hpp"
#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "OrbenvaileMedia/SoundEncoder.hpp"
#include "OrbenvaileMedia/platform/AudioEngine.hpp"
#include "dispatch/Clock.hpp"

namespace OrbenvaileStreaming {

class PlayerPlayback final : public OrbenvaileMedia::AudioPlayback {
public:
    explicit PlayerPlayback(std::shared_ptr<OrbenvaileMedia::AudioPlayer> player) : player_(std::move(player)) {}

    OrbenvaileMedia::AudioPlayer& player() const { return *player_; }

    void start() override { player_->start(); }
    void stop() override { player_->stop(); }
    void push(std::uint8_t stream, std::uint16_t seq, OrbenvaileMedia::ByteView payload) override {
        player_->push(stream, seq, payload);
    }
    void setTargetDepth(int ms) override { player_->setTargetDepth(ms); }
    void removeStream(std::uint8_t stream) override { player_->reset(stream); }

private:
    const std::shared_ptr<OrbenvaileMedia::AudioPlayer> player_;
};

// Opus encoders of the given channels and rate; the factory throws AudioCodecError when the codec
// refuses them.
OrbenvaileMedia::SoundEncoderFactory opusSoundEncoders();

// What the default output plays, stamped with the clock at its first sample. Buffers in any other
// format than 48 kHz stereo are dropped.
class MonitorSystemAudio final : public OrbenvaileMedia::SystemAudioInput {
public:
    MonitorSystemAudio(std::shared_ptr<OrbenvaileMedia::AudioEngine> engine, const dispatch::Clock& clock);
    ~MonitorSystemAudio() override;

    bool start(OnSamples onSamples) override;
    void stop() override;

private:
    struct Delivery {
        std::mutex lock;  // held while samples are handed on, so stop() waits for them
        OnSamples onSamples;
    };

    const std::shared_ptr<OrbenvaileMedia::AudioEngine> engine_;
    const dispatch::Clock& clock_;
    const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
    std::mutex control_;  // start and stop one at a time
    bool running_ = false;  // guarded by control_
};

}  // namespace OrbenvaileStreaming
