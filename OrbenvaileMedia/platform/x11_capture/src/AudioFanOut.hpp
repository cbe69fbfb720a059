// One system sound input shared by every stream that asks for sound: started with the first
// listener, stopped after the last.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia::x11 {

class AudioFanOut : public std::enable_shared_from_this<AudioFanOut> {
public:
    explicit AudioFanOut(std::shared_ptr<SystemAudioInput> input) : input_(std::move(input)) {}

    // An id for remove(), or none when the input cannot start.
    std::optional<int> add(SystemAudioInput::OnSamples listener);
    // No call reaches the listener once this returns.
    void remove(int id);

private:
    void deliver(const float* samples, std::size_t frames, std::int64_t timeUs);

    std::shared_ptr<SystemAudioInput> input_;
    std::mutex control_;  // start and stop one at a time
    std::mutex mutex_;
    std::map<int, SystemAudioInput::OnSamples> listeners_;  // guarded by mutex_
    int next_ = 0;                                          // guarded by mutex_
    bool running_ = false;                                  // guarded by control_
};

}  // namespace OrbenvaileMedia::x11
