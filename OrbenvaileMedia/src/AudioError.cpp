#include "OrbenvaileMedia/AudioError.hpp"

namespace OrbenvaileMedia {

const char* describe(MicrophoneError error) {
    switch (error) {
        case MicrophoneError::noInputDevice:
            return "this machine has no audio input";
        case MicrophoneError::noConverter:
            return "the microphone's format cannot be converted for the encoder";
        case MicrophoneError::notAllowed:
            return "microphone access was not allowed";
        case MicrophoneError::deviceChanged:
            return "another microphone was chosen";
    }
    return "microphone error";
}

AudioError::AudioError(MicrophoneError error) : std::runtime_error(describe(error)), microphone_(error) {}
AudioError::AudioError(const std::string& message) : std::runtime_error(message) {}
AudioError AudioError::engine(const std::string& message) { return AudioError(message); }

}  // namespace OrbenvaileMedia
