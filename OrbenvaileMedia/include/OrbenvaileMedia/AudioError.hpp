// Failures of the audio system that the graph, the players and the microphone report: the
// microphone's own cases with their fixed texts, or a failure of the audio engine with its text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace OrbenvaileMedia {

enum class MicrophoneError { noInputDevice, noConverter, notAllowed, deviceChanged };

const char* describe(MicrophoneError error);

class AudioError : public std::runtime_error {
public:
    explicit AudioError(MicrophoneError error);
    // The engine could not start, open a stream or turn on voice processing.
    static AudioError engine(const std::string& message);

    // The microphone's case, or none for an engine failure.
    std::optional<MicrophoneError> microphoneError() const { return microphone_; }

private:
    explicit AudioError(const std::string& message);
    std::optional<MicrophoneError> microphone_;
};

}  // namespace OrbenvaileMedia
