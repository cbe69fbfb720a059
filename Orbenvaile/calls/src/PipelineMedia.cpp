#include "Orbenvaile/calls/PipelineMedia.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/Camera.hpp"
#include "OrbenvaileMedia/CameraReceiver.hpp"
#include "OrbenvaileMedia/CameraSender.hpp"
#include "OrbenvaileMedia/MicrophoneCapture.hpp"

namespace Orbenvaile::calls {

namespace om = ::OrbenvaileMedia;

namespace {

class PipelineMicrophone final : public Microphone {
public:
    PipelineMicrophone(std::shared_ptr<om::AudioGraph> graph, const dispatch::Clock& clock)
        : capture_(std::move(graph), clock) {
        capture_.onPacket = [this](const om::Data& packet, std::uint32_t) {
            if (onPacket) onPacket(packet);
        };
        capture_.onStopped = [this](const om::AudioError& error) {
            if (onStopped) onStopped(error.what());
        };
    }
    void setGate(bool enabled, float thresholdDb) override { capture_.setGate(om::MicGate(enabled, thresholdDb, 0.45)); }
    void start() override { capture_.start(); }
    void stop() override { capture_.stop(); }

private:
    om::MicrophoneCapture capture_;
};

class PipelinePlayer final : public CallPlayer {
public:
    PipelinePlayer(std::shared_ptr<om::AudioGraph> graph, dispatch::ExecutorFactory& executors,
                   const dispatch::Clock& clock)
        : player_(std::move(graph), 60, executors, clock) {}
    void start() override { player_.start(); }
    void stop() override { player_.stop(); }
    void play(std::uint8_t stream, std::uint16_t seq, const Bytes& payload) override {
        player_.push(stream, seq, om::ByteView(payload));
    }

private:
    om::AudioPlayer player_;
};

class PipelineCamera final : public CameraSource {
public:
    PipelineCamera(om::CameraSource& source, om::VideoBackends& backends, const dispatch::Clock& clock,
                   dispatch::ExecutorFactory& executors, std::optional<std::string> deviceID,
                   std::function<void(const om::RgbImage&)> preview)
        : sender_(source, backends, clock, executors, std::move(deviceID)), preview_(std::move(preview)) {}
    void start() override {
        sender_.setOnFrame([this](const om::Data& frame, bool isKeyframe, std::uint32_t) {
            if (onFrame) onFrame(frame, isKeyframe);
        });
        sender_.setOnPreview([this](const om::RgbImage& image) {
            if (preview_ && (!onPreview || onPreview())) preview_(image);
        });
        try {
            sender_.start();
        } catch (const om::CameraError& e) {
            throw CameraFailure(e.kind == om::CameraError::Kind::notAllowed ? CameraFailure::Kind::notAllowed
                                                                            : CameraFailure::Kind::noCamera,
                                e.what());
        } catch (const std::exception& e) {
            throw CameraFailure(CameraFailure::Kind::other, e.what());
        }
    }
    void stop() override { sender_.stop(); }
    void requestKeyframe() override { sender_.requestKeyframe(); }

private:
    om::CameraSender sender_;
    std::function<void(const om::RgbImage&)> preview_;
};

class PipelineReceiver final : public CameraReceiver {
public:
    PipelineReceiver(om::VideoBackends& backends, std::function<void(const om::RgbImage&)> image)
        : receiver_(backends) {
        receiver_.setOnImage(std::move(image));
    }
    void push(const Bytes& frame, bool isKeyframe) override { receiver_.push(om::ByteView(frame), isKeyframe); }

private:
    om::CameraReceiver receiver_;
};

}  // namespace

void PipelineMedia::requestMicrophone(std::function<void(bool)> answer) {
    om::MicrophoneCapture::requestPermission(answer);
}

// Without a sound system a call goes on without sound.
std::unique_ptr<Microphone> PipelineMedia::makeMicrophone() {
    if (!d_.graph) return nullptr;
    return std::make_unique<PipelineMicrophone>(d_.graph, d_.clock);
}

std::shared_ptr<CallPlayer> PipelineMedia::makePlayer() {
    if (!d_.graph) return nullptr;
    return std::make_shared<PipelinePlayer>(d_.graph, d_.executors, d_.clock);
}

Permission PipelineMedia::cameraPermission() {
    if (om::Camera::isDenied()) return Permission::denied;
    return om::Camera::hasPermission() ? Permission::granted : Permission::undecided;
}

void PipelineMedia::requestCamera(std::function<void(bool)> answer) { om::Camera::requestPermission(answer); }

std::shared_ptr<CameraSource> PipelineMedia::makeCamera(const std::optional<std::string>& deviceID) {
    if (!d_.cameras || !d_.backends) return nullptr;
    auto face = d_.face;
    return std::make_shared<PipelineCamera>(*d_.cameras, *d_.backends, d_.clock, d_.executors, deviceID,
                                            [face](const om::RgbImage& image) {
                                                if (face) face("self", image);
                                            });
}

std::shared_ptr<CameraReceiver> PipelineMedia::makeReceiver(const std::string& key) {
    if (!d_.backends) return nullptr;
    auto face = d_.face;
    return std::make_shared<PipelineReceiver>(*d_.backends, [face, key](const om::RgbImage& image) {
        if (face) face(key, image);
    });
}

void PipelineMedia::clearFace(const std::string& key) {
    if (d_.clearFace) d_.clearFace(key);
}

void PipelineMedia::clearAllFaces() {
    if (d_.clearAllFaces) d_.clearAllFaces();
}

std::optional<std::array<std::uint8_t, 16>> PipelineMedia::secureRandom() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string PipelineMedia::newUUID() {
    auto b = secureRandom().value_or(std::array<std::uint8_t, 16>{});
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string PipelineMedia::newCallID() { return oe::newCallId(); }

std::optional<std::string> PipelineMedia::computerName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace Orbenvaile::calls
