#include "OrbenvaileStreaming/AudioWiring.hpp"

#include <span>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"

namespace OrbenvaileStreaming {

namespace {

class OpusSoundEncoder final : public OrbenvaileMedia::SoundEncoder {
public:
    OpusSoundEncoder(int channels, int bitsPerSecond) : encoder_(channels, bitsPerSecond) {}
    std::vector<OrbenvaileMedia::Data> encode(const std::vector<float>& interleaved) override {
        return encoder_.encode(std::span<const float>(interleaved));
    }

private:
    OrbenvaileMedia::OpusEncoder encoder_;
};

}  // namespace

OrbenvaileMedia::SoundEncoderFactory opusSoundEncoders() {
    return [](int channels, int bitsPerSecond) -> std::unique_ptr<OrbenvaileMedia::SoundEncoder> {
        return std::make_unique<OpusSoundEncoder>(channels, bitsPerSecond);
    };
}

MonitorSystemAudio::MonitorSystemAudio(std::shared_ptr<OrbenvaileMedia::AudioEngine> engine,
                                       const dispatch::Clock& clock)
    : engine_(std::move(engine)), clock_(clock) {}

MonitorSystemAudio::~MonitorSystemAudio() { stop(); }

bool MonitorSystemAudio::start(OnSamples onSamples) {
    std::lock_guard control(control_);
    {
        std::lock_guard guard(delivery_->lock);
        delivery_->onSamples = std::move(onSamples);
    }
    if (running_) return true;
    std::weak_ptr<Delivery> weak = delivery_;
    const dispatch::Clock* clock = &clock_;
    try {
        engine_->startMonitor([weak, clock](const OrbenvaileMedia::AudioBuffer& buffer) {
            const auto delivery = weak.lock();
            if (!delivery) return;
            if (buffer.format.sampleRate != OrbenvaileMedia::AudioEngine::outputSampleRate ||
                buffer.format.channels != OrbenvaileMedia::AudioEngine::outputChannels)
                return;
            const auto frames = buffer.frames();
            const auto spanUs = static_cast<std::int64_t>(frames) * 1'000'000 / 48'000;
            const auto firstUs = static_cast<std::int64_t>(clock->nowUs()) - spanUs;
            std::lock_guard guard(delivery->lock);
            if (delivery->onSamples) delivery->onSamples(buffer.samples.data(), frames, firstUs);
        });
    } catch (const OrbenvaileMedia::AudioError&) {
        std::lock_guard guard(delivery_->lock);
        delivery_->onSamples = nullptr;
        return false;
    }
    running_ = true;
    return true;
}

void MonitorSystemAudio::stop() {
    std::lock_guard control(control_);
    if (running_) {
        engine_->stopMonitor();
        running_ = false;
    }
    std::lock_guard guard(delivery_->lock);
    delivery_->onSamples = nullptr;
}

}  // namespace OrbenvaileStreaming
