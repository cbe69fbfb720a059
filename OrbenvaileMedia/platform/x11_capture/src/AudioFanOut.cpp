#include "AudioFanOut.hpp"

namespace OrbenvaileMedia::x11 {

std::optional<int> AudioFanOut::add(SystemAudioInput::OnSamples listener) {
    std::lock_guard control(control_);
    int id;
    {
        std::lock_guard guard(mutex_);
        id = next_++;
        listeners_.emplace(id, std::move(listener));
    }
    if (!running_) {
        std::weak_ptr<AudioFanOut> weak = weak_from_this();
        running_ = input_->start([weak](const float* samples, std::size_t frames, std::int64_t timeUs) {
            if (auto self = weak.lock()) self->deliver(samples, frames, timeUs);
        });
        if (!running_) {
            std::lock_guard guard(mutex_);
            listeners_.erase(id);
            return std::nullopt;
        }
    }
    return id;
}

void AudioFanOut::remove(int id) {
    std::lock_guard control(control_);
    bool last;
    {
        std::lock_guard guard(mutex_);
        listeners_.erase(id);
        last = listeners_.empty();
    }
    // Stopped outside mutex_: the input's thread may be waiting for it in deliver.
    if (last && running_) {
        input_->stop();
        running_ = false;
    }
}

void AudioFanOut::deliver(const float* samples, std::size_t frames, std::int64_t timeUs) {
    std::lock_guard guard(mutex_);
    for (auto& [id, listener] : listeners_) listener(samples, frames, timeUs);
}

}  // namespace OrbenvaileMedia::x11
