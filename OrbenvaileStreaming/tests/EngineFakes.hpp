// Stand-ins for the engines: a host engine that records the transport's media calls and answers
// them from a script (every other operation does nothing), and a viewer engine that counts the
// frames reported undecodable.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"

namespace OrbenvaileStreaming::testing {

class FakeHostEngine final : public OrbenvaileEngine::HostEngineProtocol {
public:
    struct Video {
        std::uint64_t session;
        OrbenvaileEngine::Data frame;
        bool isKeyframe;
        bool operator==(const Video&) const = default;
    };
    struct Audio {
        std::uint64_t session;
        OrbenvaileEngine::Data payload;
        std::uint8_t stream;
        bool operator==(const Audio&) const = default;
    };
    struct Question {
        std::uint64_t session;
        bool idle;
        bool operator==(const Question&) const = default;
    };

    // What the engine answers.
    OrbenvaileEngine::FrameDecision decision;
    std::optional<std::uint32_t> nextId = 0;  // counts up after each taken frame; none: session gone

    std::vector<Question> questions;
    std::vector<Video> videos;
    std::vector<Audio> audios;
    std::vector<std::pair<std::uint64_t, OrbenvaileEngine::StreamInfo>> streams;

    OrbenvaileEngine::FrameDecision frameDecision(std::uint64_t session, bool idle) override {
        questions.push_back({session, idle});
        return decision;
    }
    std::optional<std::uint32_t> submitVideo(std::uint64_t session, const OrbenvaileEngine::Data& frame,
                                             bool isKeyframe) override {
        videos.push_back({session, frame, isKeyframe});
        const auto id = nextId;
        if (nextId) ++*nextId;
        return id;
    }
    void submitAudio(std::uint64_t session, const OrbenvaileEngine::Data& payload, std::uint8_t stream) override {
        audios.push_back({session, payload, stream});
    }
    void sendStream(std::uint64_t session, const OrbenvaileEngine::StreamInfo& stream) override {
        streams.emplace_back(session, stream);
    }

    void accountRefused(std::uint64_t, const ::OrbenvaileEngine::AccountRefusal&) override {}
    void accountVerified(std::uint64_t, const ::OrbenvaileEngine::AccountVerdict&) override {}
    void approve(std::uint64_t, bool) override {}
    void askForScreen(std::uint64_t) override {}
    void closeViewer(std::uint64_t, const std::string&) override {}
    std::uint16_t controlPort() override { return {}; }
    std::optional<std::uint64_t> controllingSession() override { return {}; }
    void deny(std::uint64_t) override {}
    void denyUnreached(std::uint64_t) override {}
    bool isViewOnly(std::uint64_t) override { return {}; }
    void notePointerMovedAtHost(std::uint64_t) override {}
    void reloadPassword() override {}
    std::optional<::OrbenvaileEngine::DisplaySize> requestedSize(std::uint64_t) override { return {}; }
    void revokeDevice(const std::string&) override {}
    bool ringAnsweredElsewhere(std::uint64_t) override { return {}; }
    void sendCurtainState(std::uint64_t, bool, const std::optional<std::string>&) override {}
    void setAccountUid(const std::optional<std::string>&) override {}
    void setAudio(std::uint64_t, const ::OrbenvaileEngine::AudioState&) override {}
    void setCallName(std::uint64_t, const std::string&) override {}
    void setCamera(std::uint64_t, bool) override {}
    void setCanPrompt(bool) override {}
    void setClipboardSharing(const ::OrbenvaileEngine::ClipboardSharing&) override {}
    void setDisplays(const std::vector<::OrbenvaileEngine::DisplayInfo>&) override {}
    void setDoNotDisturb(bool) override {}
    void setGuestCode(const std::optional<std::string>&) override {}
    void setInvitations(const std::vector<::OrbenvaileEngine::Data>&) override {}
    void setPolicy(const ::OrbenvaileEngine::HostPolicy&) override {}
    void setSharing(std::uint64_t, bool) override {}
    void setViewOnly(std::uint64_t, bool) override {}
    void shareClipboard(const std::string&) override {}
    std::optional<::OrbenvaileEngine::HostViewerStats> stats(std::uint64_t) override { return {}; }
    void stop() override {}
    void submitCamera(std::uint64_t, const ::OrbenvaileEngine::Data&, bool) override {}
    void submitLoad(const ::OrbenvaileEngine::LoadInfo&) override {}
    void suspend() override {}
    std::uint16_t udpPort() override { return {}; }
    std::vector<::OrbenvaileEngine::ViewerInfo> viewers() override { return {}; }
    void wake() override {}
};

struct FakeViewerEngine {
    std::atomic<int> undecodable{0};
    void frameUndecodable() { ++undecodable; }
};

}  // namespace OrbenvaileStreaming::testing
