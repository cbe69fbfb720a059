// One hosted viewer session's transport: asks the host engine what to do with each frame, hands it
// the encoded frames and sound of that session, and tells it what is encoded now.
//
// It has no lock of its own: every engine operation serialises itself. frameDecision and announce
// run on the host pipeline's queue, submitVideo (and so onSubmitted) on the encoder's output
// thread, submitAudio on the capture's audio thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileStreaming {

class EngineHostTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    // A frame the engine took: its id (counting the session's submissions from 0) and the capture
    // time the pipeline gave, not a time of the engine's.
    using OnSubmitted = std::function<void(std::uint32_t frameId, std::uint32_t captureTimeMs)>;

    // The engine is held strongly.
    EngineHostTransport(std::shared_ptr<OrbenvaileEngine::HostEngineProtocol> engine, std::uint64_t session);

    std::uint64_t session() const { return session_; }

    // Set before frames flow; it runs on the encoder's output thread.
    void setOnSubmitted(OnSubmitted onSubmitted) { onSubmitted_ = std::move(onSubmitted); }

    OrbenvaileMedia::FrameDecision frameDecision(bool idle) override;
    void submitVideo(OrbenvaileMedia::ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) override;
    void submitAudio(OrbenvaileMedia::ByteView packet, std::uint8_t stream, std::uint32_t captureTimeMs) override;

    // What is encoded now, for the viewer: at the start and whenever an encoder starts at a new
    // size. The source size defaults to the encoded one, side by side.
    void announce(OrbenvaileMedia::VideoCodec codec, std::int64_t width, std::int64_t height, std::uint32_t display,
                  std::optional<std::int64_t> sourceWidth = std::nullopt,
                  std::optional<std::int64_t> sourceHeight = std::nullopt);

    // The engine's decision in the pipeline's terms. A rate beyond the signed range is taken as
    // the largest signed one rather than wrapping to a negative rate.
    static OrbenvaileMedia::FrameDecision convert(const OrbenvaileEngine::FrameDecision& decision);

private:
    const std::shared_ptr<OrbenvaileEngine::HostEngineProtocol> engine_;
    const std::uint64_t session_;
    OnSubmitted onSubmitted_;
};

}  // namespace OrbenvaileStreaming
