#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"

#include <algorithm>
#include <utility>

#include "OrbenvaileMedia/AudioError.hpp"
#include "dispatch/QueueName.hpp"

namespace OrbenvaileMedia::null_audio {

NullAudioEngine::NullAudioEngine(dispatch::ExecutorFactory& executors, Options options)
    : options_(options),
      executor_(executors.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.audio.render"))),
      deviceList_{{"null.output", "Null output", false, true, false},
                  {"null.input", "Null input", true, false, false},
                  {"null.output.monitor", "Monitor of Null output", true, false, true}} {}

NullAudioEngine::~NullAudioEngine() {
    {
        std::lock_guard lock(state_);
        renderTimer_.cancel();
    }
    executor_.reset();
}

AudioEngine::SourceId NullAudioEngine::attachSource(RenderCallback render) {
    std::lock_guard lock(renderLock_);
    const SourceId id = nextSource_++;
    sources_.emplace(id, std::move(render));
    return id;
}

void NullAudioEngine::detachSource(SourceId id) {
    std::lock_guard lock(renderLock_);
    sources_.erase(id);
}

void NullAudioEngine::start() {
    std::lock_guard lock(state_);
    ++starts_;
    if (failStarts_ > 0) {
        --failStarts_;
        throw AudioError::engine(failStartMessage_);
    }
    if (running_) return;
    running_ = true;
    if (options_.autoRender) {
        renderTimer_ = executor_->every(10'000, [this] {
            auto block = render(blockFrames);
            std::lock_guard inner(state_);
            rendered_.insert(rendered_.end(), block.begin(), block.end());
        });
    }
}

void NullAudioEngine::stop() {
    std::lock_guard lock(state_);
    ++stops_;
    running_ = false;
    renderTimer_.cancel();
}

bool NullAudioEngine::isRunning() const {
    std::lock_guard lock(state_);
    return running_;
}

AudioFormat NullAudioEngine::inputFormat() {
    std::lock_guard lock(state_);
    return input_;
}

void NullAudioEngine::installTap(const AudioFormat& format, std::size_t framesPerBuffer, TapCallback tap) {
    std::lock_guard lock(tapLock_);
    tap_ = std::move(tap);
    tapFormat_ = format;
    tapFrames_ = framesPerBuffer;
    tapBuffers_ = TapGatherer(format, framesPerBuffer);
}

void NullAudioEngine::removeTap() {
    std::lock_guard lock(tapLock_);
    tap_ = nullptr;
    tapFrames_ = 0;
    tapBuffers_ = {};
}

void NullAudioEngine::setVoiceProcessing(bool on) {
    std::lock_guard lock(state_);
    if (on && failVoice_) throw AudioError::engine(*failVoice_);
    voice_ = on;
}

std::vector<AudioDevice> NullAudioEngine::devices() {
    std::lock_guard lock(state_);
    return deviceList_;
}

std::optional<std::uint32_t> NullAudioEngine::deviceID(const std::string& uid) {
    std::lock_guard lock(state_);
    for (std::size_t i = 0; i < deviceList_.size(); ++i) {
        if (deviceList_[i].uid == uid) return static_cast<std::uint32_t>(i + 1);
    }
    return std::nullopt;
}

void NullAudioEngine::setInputDevice(const std::optional<std::string>& uid) {
    std::lock_guard lock(state_);
    inputDevice_ = uid;
}

void NullAudioEngine::setOutputDevice(const std::optional<std::string>& uid) {
    std::lock_guard lock(state_);
    outputDevice_ = uid;
}

void NullAudioEngine::setConfigurationChangeHandler(ChangeHandler handler) {
    std::lock_guard lock(handlerLock_);
    handler_ = std::move(handler);
}

void NullAudioEngine::startMonitor(TapCallback tap) {
    std::lock_guard lock(monitorLock_);
    monitor_ = std::move(tap);
}

void NullAudioEngine::stopMonitor() {
    std::lock_guard lock(monitorLock_);
    monitor_ = nullptr;
}

void NullAudioEngine::setInputFormat(const AudioFormat& format) {
    std::lock_guard lock(state_);
    input_ = format;
}

void NullAudioEngine::setDeviceList(std::vector<AudioDevice> devices) {
    std::lock_guard lock(state_);
    deviceList_ = std::move(devices);
}

void NullAudioEngine::failNextStarts(int count, const std::string& message) {
    std::lock_guard lock(state_);
    failStarts_ = count;
    failStartMessage_ = message;
}

void NullAudioEngine::failVoiceProcessing(std::optional<std::string> message) {
    std::lock_guard lock(state_);
    failVoice_ = std::move(message);
}

bool NullAudioEngine::deliverInput(const AudioBuffer& buffer) {
    std::lock_guard lock(tapLock_);
    if (!tap_ || !isRunning()) return false;
    tap_(buffer);
    return true;
}

bool NullAudioEngine::captureInput(std::span<const float> samples) {
    std::lock_guard lock(tapLock_);
    if (!tap_ || !isRunning()) return false;
    for (const auto& buffer : tapBuffers_.add(samples)) {
        if (tap_) tap_(buffer);
    }
    return true;
}

bool NullAudioEngine::deliverMonitor(const AudioBuffer& buffer) {
    std::lock_guard lock(monitorLock_);
    if (!monitor_) return false;
    monitor_(buffer);
    return true;
}

void NullAudioEngine::changeConfiguration(bool stopsEngine) {
    if (stopsEngine) {
        std::lock_guard lock(state_);
        running_ = false;
        renderTimer_.cancel();
    }
    std::lock_guard lock(handlerLock_);
    if (handler_) handler_();
}

std::vector<float> NullAudioEngine::render(std::size_t frames) {
    std::vector<float> mix(frames * outputChannels, 0.0f);
    std::vector<float> one(mix.size());
    std::lock_guard lock(renderLock_);
    for (auto& [id, source] : sources_) {
        std::fill(one.begin(), one.end(), 0.0f);
        source(one);
        for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += one[i];
    }
    return mix;
}

std::vector<float> NullAudioEngine::renderNow(std::size_t frames) { return render(frames); }

std::vector<float> NullAudioEngine::takeRendered() {
    std::lock_guard lock(state_);
    return std::exchange(rendered_, {});
}

int NullAudioEngine::startCount() const {
    std::lock_guard lock(state_);
    return starts_;
}

int NullAudioEngine::stopCount() const {
    std::lock_guard lock(state_);
    return stops_;
}

bool NullAudioEngine::tapInstalled() const {
    std::lock_guard lock(tapLock_);
    return static_cast<bool>(tap_);
}

AudioFormat NullAudioEngine::tapFormat() const {
    std::lock_guard lock(tapLock_);
    return tapFormat_;
}

std::size_t NullAudioEngine::tapBufferFrames() const {
    std::lock_guard lock(tapLock_);
    return tapFrames_;
}

bool NullAudioEngine::voiceProcessing() const {
    std::lock_guard lock(state_);
    return voice_;
}

std::optional<std::string> NullAudioEngine::inputDevice() const {
    std::lock_guard lock(state_);
    return inputDevice_;
}

std::optional<std::string> NullAudioEngine::outputDevice() const {
    std::lock_guard lock(state_);
    return outputDevice_;
}

std::size_t NullAudioEngine::sourceCount() const {
    std::lock_guard lock(renderLock_);
    return sources_.size();
}

bool NullAudioEngine::monitoring() const {
    std::lock_guard lock(monitorLock_);
    return static_cast<bool>(monitor_);
}

}  // namespace OrbenvaileMedia::null_audio
