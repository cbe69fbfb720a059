#include "OrbenvaileMedia/MicrophoneCapture.hpp"

#include <utility>

#include "OrbenvaileMedia/MicLevelWindow.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "Resampler.hpp"

namespace OrbenvaileMedia {

// What the tap and the loss handler reach through weak references.
struct MicrophoneCapture::Core {
    explicit Core(const dispatch::Clock& clock) : clock(clock) {}

    const dispatch::Clock& clock;
    std::mutex lock;  // held while a buffer is processed
    std::unique_ptr<Resampler> converter;  // guarded by lock
    std::unique_ptr<OpusEncoder> encoder;  // guarded by lock
    MicGate gate = defaultGate();          // guarded by lock
    MicLevelWindow level;                  // guarded by lock; of the converter's stream
    // Set before start, read on the tap thread.
    std::function<void(const Data&, std::uint32_t)> onPacket;
    std::function<void(const std::vector<float>&)> onSamples;
    std::function<void(const AudioError&)> onStopped;

    void process(const AudioBuffer& buffer);
    void lost(const AudioError& error);
};

MicrophoneCapture::MicrophoneCapture(std::shared_ptr<AudioGraph> graph, const dispatch::Clock& clock)
    : core_(std::make_shared<Core>(clock)), graph_(std::move(graph)) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

std::uint32_t MicrophoneCapture::outputCapacity(std::size_t frames, double inputSampleRate) {
    return static_cast<std::uint32_t>(static_cast<double>(frames) * (OpusCodec::sampleRate / inputSampleRate)) + 64;
}

void MicrophoneCapture::start() {
    std::lock_guard control(control_);
    {
        std::lock_guard lock(core_->lock);
        if (core_->encoder) return;
        core_->onPacket = onPacket;
        core_->onSamples = onSamples;
        core_->onStopped = onStopped;
    }
    auto encoder = std::make_unique<OpusEncoder>(1, OpusCodec::microphoneBitsPerSecond);
    std::weak_ptr<Core> weak = core_;
    const AudioFormat format = graph_->startMicrophone(
        [weak](const AudioBuffer& buffer) {
            if (auto core = weak.lock()) core->process(buffer);
        },
        [weak](const AudioError& error) {
            if (auto core = weak.lock()) core->lost(error);
        });
    auto converter = Resampler::make(format);
    if (!converter) {
        graph_->stopMicrophone();
        throw AudioError(MicrophoneError::noConverter);
    }
    std::lock_guard lock(core_->lock);
    core_->converter = std::move(converter);
    core_->level = MicLevelWindow(MicLevelWindow::framesFor(format.sampleRate));
    core_->encoder = std::move(encoder);
}

void MicrophoneCapture::stop() {
    std::lock_guard control(control_);
    std::unique_ptr<OpusEncoder> encoder;
    {
        std::lock_guard lock(core_->lock);
        encoder = std::move(core_->encoder);
        core_->converter.reset();
    }
    if (encoder) graph_->stopMicrophone();
}

bool MicrophoneCapture::isLive() const {
    std::lock_guard lock(core_->lock);
    return core_->encoder != nullptr;
}

MicGate MicrophoneCapture::gate() const {
    std::lock_guard lock(core_->lock);
    return core_->gate;
}

void MicrophoneCapture::setGate(const MicGate& gate) {
    std::lock_guard lock(core_->lock);
    core_->gate = gate;
}

void MicrophoneCapture::Core::process(const AudioBuffer& buffer) {
    std::lock_guard guard(lock);
    if (!converter || !encoder || buffer.frames() == 0) return;
    if (converter->input() != buffer.format) {
        auto fresh = Resampler::make(buffer.format);
        if (!fresh) return;
        converter = std::move(fresh);
        // Another input: what came before is another stream's sound.
        level = MicLevelWindow(MicLevelWindow::framesFor(buffer.format.sampleRate));
    }
    const auto capacity = outputCapacity(buffer.frames(), buffer.format.sampleRate);
    std::vector<float> samples = converter->convert(buffer, capacity);
    if (samples.empty()) return;
    if (onSamples) onSamples(samples);
    const double seconds = static_cast<double>(clock.nowUs()) / 1e6;
    const std::vector<float> gated = gate.process(samples, level.add(samples), seconds);
    const std::uint32_t stamp = clock.nowMs32();
    std::vector<Data> packets;
    try {
        packets = encoder->encode(gated);
    } catch (const AudioCodecError&) {
        return;
    }
    if (!onPacket) return;
    for (const auto& packet : packets) onPacket(packet, stamp);
}

void MicrophoneCapture::Core::lost(const AudioError& error) {
    std::function<void(const AudioError&)> stopped;
    {
        std::lock_guard guard(lock);
        encoder.reset();
        converter.reset();
        stopped = onStopped;
    }
    if (stopped) stopped(error);
}

}  // namespace OrbenvaileMedia
