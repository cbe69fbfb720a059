// Plays received audio: numbered streams of 20 ms Opus packets, each with its own decoder and
// jitter buffer. A 20 ms timer on the player's own queue pulls every stream, decodes or conceals,
// mixes one block of interleaved stereo at 48 kHz, hands it to `onMix` and, with a graph, writes
// it into a PCM ring that the graph's source reads on the device's thread. The device's thread
// only copies from the ring; all decoding and mixing run on the player's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/Bytes.hpp"
#include "OrbenvaileMedia/PathKind.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileMedia {

class AudioPlayer {
public:
    struct Stats {
        std::int64_t packets = 0;
        std::int64_t bytes = 0;
        std::int64_t lost = 0;
        std::int64_t late = 0;
        std::int64_t depthMs = 0;
        std::int64_t targetDepthMs = 0;
        std::int64_t skipped = 0;
        bool operator==(const Stats&) const = default;
    };

    static constexpr std::size_t ringCapacity = 38'400;  // 400 ms of stereo
    static constexpr std::size_t blockSamples = 1'920;   // 20 ms of stereo

    // With a graph the player plays through it; without one it only mixes for `onMix`. The
    // player's queue comes from `executors`; `clock` gives the jitter buffers their time.
    AudioPlayer(std::shared_ptr<AudioGraph> graph, int targetDepthMs, dispatch::ExecutorFactory& executors,
                const dispatch::Clock& clock);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // 120 on a TCP tunnel, 60 on every other path.
    static int targetDepthMs(PathKind path);

    // Idempotent while started. Throws AudioError when the graph's engine cannot start; the player
    // then stays stopped.
    void start();
    // Streams, counters and the ring's content stay.
    void stop();
    void resume();

    // Any thread (the engine's media thread).
    void push(std::uint8_t stream, std::uint16_t seq, ByteView payload);
    void reset(std::uint8_t stream);
    void setTargetDepth(int ms);

    bool isMuted() const;
    // Muted, the device gets silence; mixing and onMix go on.
    void setMuted(bool muted);

    Stats stats() const;

    // Each mixed block (1,920 floats), on the player's queue. Set before start().
    std::function<void(const std::vector<float>&)> onMix;

    std::size_t ringAvailableForTesting() const;
    void writeRingForTesting(std::size_t samples);

private:
    struct Stream;
    struct Playout;

    std::shared_ptr<Stream> makeStream(std::uint8_t number) const;  // null when no decoder
    void tick();
    void mix(bool intoRing);

    const std::shared_ptr<AudioGraph> graph_;
    const dispatch::Clock& clock_;
    const std::shared_ptr<Playout> playout_;
    mutable std::mutex lock_;
    std::map<std::uint8_t, std::shared_ptr<Stream>> streams_;  // guarded by lock_
    int targetDepth_;                                          // guarded by lock_
    Stats statsValue_;                                         // guarded by lock_ (packets, bytes, skipped)
    std::vector<dispatch::Timer> timers_;                      // guarded by lock_
    std::optional<AudioEngine::SourceId> node_;                // guarded by lock_
    std::unique_ptr<dispatch::Executor> queue_;
};

}  // namespace OrbenvaileMedia
