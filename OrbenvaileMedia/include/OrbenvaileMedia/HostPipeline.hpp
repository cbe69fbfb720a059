// Turns the captured screen into encoded frames for one viewer session. Before each frame it asks
// the transport what to do (encode, force a keyframe, restart the encoder at a new rate with a
// quantiser floor, or hold the frame back and ask again later) and obeys. It owns one VideoEncoder
// at a time and, with sound, an encoder of the system's sound.
//
// Frames are handled one at a time on "orbenvaile.host.pipeline", synchronously within the
// capture's delivery, so at most one frame is ever held back. Encoded frames reach the transport
// on the encoder's thread, sound on the capture's audio thread. Retired encoders are invalidated
// on the utility executor, never on the pipeline's. Do not destroy a pipeline from its own
// callbacks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/SoundEncoder.hpp"
#include "OrbenvaileMedia/VideoBackend.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

class HostPipeline {
public:
    struct Stats {
        std::int64_t submitted = 0;        // fresh frames offered while running with a transport
        std::int64_t encoded = 0;          // frames the encoder accepted, idle ones included
        std::int64_t keyframes = 0;        // keyframes out of the current encoders while running
        std::int64_t encoderSessions = 0;  // encoders created
        std::int64_t heldBack = 0;         // holds, each replacement too
        std::int64_t retriesSent = 0;      // held frames the next decision let through
        std::int64_t worstEncodeMs = 0;    // longest hand-over to output
        bool operator==(const Stats&) const = default;
    };

    // What the pipeline runs on: the video back-ends, the media clock, its executor's factory, the
    // application's utility executor (for retiring encoders) and the sound encoder's factory.
    struct Environment {
        VideoBackends& backends;
        const dispatch::Clock& clock;
        dispatch::ExecutorFactory& executors;
        dispatch::Executor& utility;
        SoundEncoderFactory soundEncoders;
    };

    using OnEncodedSize = std::function<void(int width, int height)>;
    using OnError = std::function<void(const std::exception& error)>;

    // The transport is held weakly: once it is gone every frame is refused.
    HostPipeline(VideoCodec codec, std::weak_ptr<HostVideoTransport> transport, Environment environment);
    ~HostPipeline();
    HostPipeline(const HostPipeline&) = delete;
    HostPipeline& operator=(const HostPipeline&) = delete;

    VideoCodec codec() const;

    // Set before attach. Both run on the pipeline's executor (onError for the sound encoder on the
    // caller of attach).
    void setOnEncodedSize(OnEncodedSize onEncodedSize);
    void setOnError(OnError onError);

    // Takes the capture's pictures, idle samples and, with `audio`, its sound.
    void attach(ScreenCapture& capture, bool audio);

    // Offers one frame; true when it went to the encoder. The time defaults to the clock's now.
    bool submit(const dispatch::PixelBufferRef& picture, bool idle,
                std::optional<std::int64_t> presentationTimeUs = std::nullopt);

    Stats stats() const;
    std::optional<VideoSize> encodedSize() const;

    // Drops everything from now on; the held frame, the retry and the encoder go soon after. The
    // capture is left to its owner.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace OrbenvaileMedia
