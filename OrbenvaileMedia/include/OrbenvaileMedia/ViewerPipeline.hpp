// The media end of one viewed host: decodes the frames the viewer engine delivers, shows them on
// a video surface and plays the host's sound through its own player.
//
// Frames arrive on the engine's media thread, one at a time; pictures come out on the decoder's
// thread, where the surface's display and onPicture run. A frame that fails, at once or later,
// counts once as undecodable and calls onUndecodable once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/AudioPlayback.hpp"
#include "OrbenvaileMedia/PathKind.hpp"
#include "OrbenvaileMedia/VideoBackend.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "OrbenvaileMedia/VideoSurface.hpp"

namespace OrbenvaileMedia {

class ViewerPipeline {
public:
    struct Counts {
        std::int64_t decoded = 0;
        std::int64_t undecodable = 0;
        bool operator==(const Counts&) const = default;
    };
    using OnPicture = std::function<void(const dispatch::PixelBufferRef& picture, std::uint32_t captureTimeMs)>;

    // `audio` is the pipeline's own player, kept for its lifetime.
    ViewerPipeline(VideoBackends& backends, std::unique_ptr<AudioPlayback> audio);
    // Stops the sound.
    ~ViewerPipeline();
    ViewerPipeline(const ViewerPipeline&) = delete;
    ViewerPipeline& operator=(const ViewerPipeline&) = delete;

    AudioPlayback& audio();

    // Held weakly: a surface that has gone simply gets no more pictures.
    void setView(std::weak_ptr<VideoSurface> view);
    void setOnPicture(OnPicture onPicture);
    void setOnUndecodable(std::function<void()> onUndecodable);

    Counts counts() const;

    // One Annex B frame. The keyframe flag is not needed: keyframes carry parameter sets.
    void receive(ByteView frame, VideoCodec codec, bool isKeyframe, std::uint32_t captureTimeMs);
    void receiveAudio(std::uint8_t stream, std::uint16_t seq, ByteView payload);

    void start();
    void stop();
    // 120 ms of sound through a TCP tunnel, 60 ms otherwise.
    void setPath(PathKind path);
    // A silent host microphone drops its stream (1) from the player; live changes nothing.
    void hostMicrophone(bool live);
    // The next frame discards the decoding session; a new one is made at the next keyframe.
    void restartDecoder();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace OrbenvaileMedia
