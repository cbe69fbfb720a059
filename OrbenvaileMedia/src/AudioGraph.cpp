#include "OrbenvaileMedia/AudioGraph.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace OrbenvaileMedia {
namespace {

// Runs `step`, turning any failure into the AudioError it reports.
template <typename Step>
std::optional<AudioError> attempt(Step&& step) {
    try {
        step();
        return std::nullopt;
    } catch (const AudioError& e) {
        return e;
    } catch (const std::exception& e) {
        return AudioError::engine(e.what());
    }
}

}  // namespace

AudioGraph::AudioGraph(std::shared_ptr<AudioEngine> engine) : engine_(std::move(engine)) {
    engine_->setConfigurationChangeHandler([this] { configurationChanged(); });
}

AudioGraph::~AudioGraph() {
    engine_->setConfigurationChangeHandler({});
    std::lock_guard lock(lock_);
    if (tap_) detachTap();
    for (auto id : sources_) engine_->detachSource(id);
    sources_.clear();
    engine_->stop();
}

void AudioGraph::setOnError(ErrorHandler handler) {
    std::lock_guard lock(lock_);
    onError_ = std::move(handler);
}

void AudioGraph::startWhenNeeded() {
    if (!engine_->isRunning()) engine_->start();
}

void AudioGraph::detachTap() {
    const bool hadTap = static_cast<bool>(tap_);
    tap_ = nullptr;
    tapLost_ = nullptr;
    engine_->stop();
    if (hadTap) engine_->removeTap();
    (void)attempt([&] { engine_->setVoiceProcessing(false); });
}

std::optional<std::string> AudioGraph::known(const std::optional<std::string>& uid) {
    if (uid && engine_->deviceID(*uid)) return uid;
    return std::nullopt;
}

std::optional<std::uint32_t> AudioGraph::deviceID(const std::string& uid) {
    std::lock_guard lock(lock_);
    return engine_->deviceID(uid);
}

void AudioGraph::resume() {
    std::optional<AudioError> failure;
    ErrorHandler onError;
    {
        std::lock_guard lock(lock_);
        if (needsEngine()) failure = attempt([&] { startWhenNeeded(); });
        onError = onError_;
    }
    if (failure && onError) onError(*failure);
}

AudioEngine::SourceId AudioGraph::attach(AudioEngine::RenderCallback render) {
    std::lock_guard lock(lock_);
    const auto id = engine_->attachSource(std::move(render));
    sources_.push_back(id);
    if (auto failure = attempt([&] { startWhenNeeded(); })) {
        sources_.pop_back();
        engine_->detachSource(id);
        throw *failure;
    }
    return id;
}

void AudioGraph::detach(AudioEngine::SourceId id) {
    std::lock_guard lock(lock_);
    std::erase(sources_, id);
    engine_->detachSource(id);
    if (sources_.empty() && !tap_) engine_->stop();
}

AudioFormat AudioGraph::startMicrophone(AudioEngine::TapCallback tap, ErrorHandler lost) {
    std::unique_lock lock(lock_);
    engine_->stop();
    engine_->setInputDevice(known(inputUID_));
    // Linux has no ducking of other audio to configure: echo cancellation is all we ask for.
    auto failure = attempt([&] { engine_->setVoiceProcessing(true); });
    AudioFormat format;
    if (!failure) {
        format = engine_->inputFormat();
        if (!format.usable()) failure = AudioError(MicrophoneError::noInputDevice);
    }
    if (!failure) {
        failure = attempt([&] {
            engine_->installTap(format, AudioEngine::tapFrames, tap);
            tap_ = std::move(tap);
            tapLost_ = std::move(lost);
            startWhenNeeded();
        });
        if (!failure) return format;
    }
    detachTap();
    if (!sources_.empty()) (void)attempt([&] { startWhenNeeded(); });
    lock.unlock();
    throw *failure;
}

void AudioGraph::stopMicrophone() {
    std::optional<AudioError> failure;
    ErrorHandler onError;
    {
        std::lock_guard lock(lock_);
        if (!tap_) return;
        detachTap();
        if (!sources_.empty()) failure = attempt([&] { startWhenNeeded(); });
        onError = onError_;
    }
    if (failure && onError) onError(*failure);
}

void AudioGraph::setDevices(const std::optional<std::string>& inputUID, const std::optional<std::string>& outputUID) {
    ErrorHandler lost;
    std::optional<AudioError> failure;
    ErrorHandler onError;
    bool inputChanged = false;
    {
        std::lock_guard lock(lock_);
        inputChanged = tap_ && inputUID != inputUID_;
        inputUID_ = inputUID;
        outputUID_ = outputUID;
        if (inputChanged) {
            lost = std::move(tapLost_);
            detachTap();
        }
        engine_->stop();
        engine_->setOutputDevice(known(outputUID_));
        if (needsEngine()) failure = attempt([&] { startWhenNeeded(); });
        onError = onError_;
    }
    if (inputChanged && lost) lost(AudioError(MicrophoneError::deviceChanged));
    if (failure && onError) onError(*failure);
}

void AudioGraph::configurationChanged() {
    ErrorHandler lost;
    std::optional<AudioError> lostError;
    std::optional<AudioError> failure;
    ErrorHandler onError;
    {
        std::lock_guard lock(lock_);
        if (tap_) {
            engine_->removeTap();
            const AudioFormat format = engine_->inputFormat();
            std::optional<AudioError> reinstall;
            if (format.usable()) {
                reinstall = attempt([&] { engine_->installTap(format, AudioEngine::tapFrames, tap_); });
            } else {
                reinstall = AudioError(MicrophoneError::noInputDevice);
            }
            if (reinstall) {
                lost = std::move(tapLost_);
                // The engine no longer holds the tap; only the graph's side is left to undo.
                tap_ = nullptr;
                detachTap();
                lostError = reinstall;
            }
        }
        if (needsEngine()) {
            if (auto e = attempt([&] { startWhenNeeded(); })) {
                if (tap_) {
                    lost = std::move(tapLost_);
                    detachTap();
                    lostError = e;
                    if (!sources_.empty()) failure = attempt([&] { startWhenNeeded(); });
                } else {
                    failure = e;
                }
            }
        }
        onError = onError_;
    }
    if (lost && lostError) lost(*lostError);
    if (failure && onError) onError(*failure);
}

bool AudioGraph::microphoneLiveForTesting() const {
    std::lock_guard lock(lock_);
    return static_cast<bool>(tap_);
}

std::size_t AudioGraph::sourceCountForTesting() const {
    std::lock_guard lock(lock_);
    return sources_.size();
}

}  // namespace OrbenvaileMedia
