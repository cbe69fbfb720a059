// Fakes of the call's media and of the account's call history, for the call driver's tests and
// for the facade's sides on fakes: each records what it was asked; the players note their stops in
// a journal shared with the other call fakes, so a test can read the order of a teardown.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls::testing {

using Journal = std::vector<std::string>;

class FakeAccount final : public AccountApi {
public:
    std::vector<oe::CallHistoryRecord> stored;  // in the order added
    std::vector<std::vector<std::string>> rings;
    void addCall(const oe::CallHistoryRecord& r) override { stored.push_back(r); }
    std::vector<oe::CallHistoryRecord> calls() override {
        auto out = stored;
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.startedAtMs > b.startedAtMs; });
        return out;
    }
    dispatch::Async<std::uint32_t> requestRing(std::string, std::vector<std::string> uids, std::string) override {
        rings.push_back(uids);
        co_return 1;
    }
};

class FakeMic final : public Microphone {
public:
    std::vector<std::pair<bool, float>> gates;
    void setGate(bool enabled, float threshold) override { gates.emplace_back(enabled, threshold); }
    void start() override { running = true; }
    void stop() override {
        running = false;
        // A capture thread may hand over its last packet while the microphone stops.
        if (packetWhileStopping && onPacket) onPacket(*packetWhileStopping);
    }
    bool running = false;
    std::optional<Bytes> packetWhileStopping;
};

class FakePlayer final : public CallPlayer {
public:
    explicit FakePlayer(Journal& j) : journal(j) {}
    Journal& journal;
    void start() override {}
    void stop() override { journal.push_back("player_stop"); }
    void play(std::uint8_t, std::uint16_t, const Bytes&) override {}
};

class FakeCamera final : public CameraSource {
public:
    int keyframes = 0;
    bool started = false;
    std::optional<CameraFailure> failure;
    void start() override {
        if (failure) throw *failure;
        started = true;
    }
    void stop() override { started = false; }
    void requestKeyframe() override { ++keyframes; }
};

class FakeMedia final : public Media {
public:
    explicit FakeMedia(Journal& j) : journal(j) {}
    Journal& journal;
    FakeMic* mic = nullptr;
    std::shared_ptr<FakeCamera> camera;
    std::optional<CameraFailure> cameraFailure;  // for the next camera made
    Permission cameraAccess = Permission::granted;
    bool screenGranted = true;
    std::array<std::uint8_t, 16> random{};
    int uuids = 0;
    bool microphoneAllowed = true;
    void requestMicrophone(std::function<void(bool)> answer) override { answer(microphoneAllowed); }
    std::unique_ptr<Microphone> makeMicrophone() override {
        auto m = std::make_unique<FakeMic>();
        mic = m.get();
        return m;
    }
    std::shared_ptr<CallPlayer> makePlayer() override { return std::make_shared<FakePlayer>(journal); }
    Permission cameraPermission() override { return cameraAccess; }
    void requestCamera(std::function<void(bool)> answer) override { answer(true); }
    std::shared_ptr<CameraSource> makeCamera(const std::optional<std::string>&) override {
        camera = std::make_shared<FakeCamera>();
        camera->failure = std::exchange(cameraFailure, std::nullopt);
        return camera;
    }
    std::shared_ptr<CameraReceiver> makeReceiver(const std::string&) override { return nullptr; }
    void clearFace(const std::string&) override {}
    void clearAllFaces() override {}
    bool screenRecordingGranted() override { return screenGranted; }
    bool requestScreenRecording() override { return screenGranted; }
    std::optional<std::array<std::uint8_t, 16>> secureRandom() override { return random; }
    std::string newUUID() override { return "uuid-" + std::to_string(++uuids); }
    std::string newCallID() override { return "callid"; }
    std::optional<std::string> computerName() override { return "Desk"; }
};

}  // namespace Orbenvaile::calls::testing
