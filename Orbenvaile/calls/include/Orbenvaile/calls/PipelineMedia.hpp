// The call driver's media on the media pipeline: the shared audio graph's microphone and player,
// the camera sender and the decoders of remote cameras. Pictures go to the renderer's faces
// through the functions given; the rest of what Media asks is this computer's.
#pragma once

#include <functional>
#include <memory>

#include "Orbenvaile/calls/CallPorts.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/CameraSource.hpp"
#include "OrbenvaileMedia/RgbImage.hpp"
#include "OrbenvaileMedia/VideoBackend.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile::calls {

class PipelineMedia final : public Media {
public:
    struct Deps {
        std::shared_ptr<OrbenvaileMedia::AudioGraph> graph;
        dispatch::ExecutorFactory& executors;
        const dispatch::Clock& clock;
        OrbenvaileMedia::CameraSource* cameras = nullptr;  // none: no camera
        OrbenvaileMedia::VideoBackends* backends = nullptr;
        // A picture for the face of that key ("self" for this Mac's camera); any thread.
        std::function<void(const std::string& key, const OrbenvaileMedia::RgbImage&)> face = {};
        std::function<void(const std::string& key)> clearFace = {};
        std::function<void()> clearAllFaces = {};
    };
    explicit PipelineMedia(Deps deps) : d_(std::move(deps)) {}

    void requestMicrophone(std::function<void(bool)> answer) override;
    std::unique_ptr<Microphone> makeMicrophone() override;
    std::shared_ptr<CallPlayer> makePlayer() override;
    Permission cameraPermission() override;
    void requestCamera(std::function<void(bool)> answer) override;
    std::shared_ptr<CameraSource> makeCamera(const std::optional<std::string>& deviceID) override;
    std::shared_ptr<CameraReceiver> makeReceiver(const std::string& key) override;
    void clearFace(const std::string& key) override;
    void clearAllFaces() override;
    bool screenRecordingGranted() override { return true; }   // X11 lets every client read the screen
    bool requestScreenRecording() override { return true; }
    std::optional<std::array<std::uint8_t, 16>> secureRandom() override;
    std::string newUUID() override;
    std::string newCallID() override;
    std::optional<std::string> computerName() override;

private:
    Deps d_;
};

}  // namespace Orbenvaile::calls
