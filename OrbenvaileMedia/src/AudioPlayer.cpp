#include "OrbenvaileMedia/AudioPlayer.hpp"

#include <algorithm>
#include <utility>

#include "OrbenvaileMedia/AudioJitterBuffer.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/PCMRing.hpp"
#include "dispatch/QueueName.hpp"

namespace OrbenvaileMedia {
namespace {

constexpr dispatch::Micros tickInterval = 20'000;
constexpr std::size_t skipAtSamples = 7'680;  // 80 ms of stereo buffered: skip a tick
constexpr std::size_t lowSamples = 1'920;     // under 20 ms: write two blocks

}  // namespace

struct AudioPlayer::Stream {
    Stream(int channels, int targetDepthMs) : channels(channels), decoder(channels), buffer(targetDepthMs) {}
    int channels;
    OpusDecoder decoder;       // used only on the player's queue
    AudioJitterBuffer buffer;  // guarded by the player's lock
};

struct AudioPlayer::Playout {
    std::mutex lock;
    PCMRing ring{ringCapacity};  // guarded by lock
    bool muted = false;          // guarded by lock
};

AudioPlayer::AudioPlayer(std::shared_ptr<AudioGraph> graph, int targetDepthMs, dispatch::ExecutorFactory& executors,
                         const dispatch::Clock& clock)
    : graph_(std::move(graph)),
      clock_(clock),
      playout_(std::make_shared<Playout>()),
      targetDepth_(targetDepthMs),
      queue_(executors.makeExecutor(dispatch::queues::audioPlayout)) {}

AudioPlayer::~AudioPlayer() {
    stop();
    // Joins the queue, so no tick outlives the player's fields.
    queue_.reset();
}

int AudioPlayer::targetDepthMs(PathKind path) { return path == PathKind::tcpTunnel ? 120 : 60; }

std::shared_ptr<AudioPlayer::Stream> AudioPlayer::makeStream(std::uint8_t number) const {
    try {
        return std::make_shared<Stream>(OpusCodec::channelsForStream(number), targetDepth_);
    } catch (const AudioCodecError&) {
        return nullptr;  // the next packet of the stream tries again
    }
}

void AudioPlayer::push(std::uint8_t stream, std::uint16_t seq, ByteView payload) {
    std::lock_guard lock(lock_);
    const auto now = clock_.nowUs();
    ++statsValue_.packets;
    statsValue_.bytes += static_cast<std::int64_t>(payload.size());
    auto it = streams_.find(stream);
    if (it == streams_.end()) {
        auto entry = makeStream(stream);
        if (!entry) return;
        it = streams_.emplace(stream, std::move(entry)).first;
    }
    it->second->buffer.push(seq, Data(payload.begin(), payload.end()), now);
}

void AudioPlayer::reset(std::uint8_t stream) {
    std::lock_guard lock(lock_);
    streams_.erase(stream);
}

void AudioPlayer::setTargetDepth(int ms) {
    std::lock_guard lock(lock_);
    if (ms == targetDepth_) return;
    targetDepth_ = ms;
    std::map<std::uint8_t, std::shared_ptr<Stream>> rebuilt;
    for (const auto& [number, old] : streams_) {
        if (auto entry = makeStream(number)) rebuilt.emplace(number, std::move(entry));
    }
    streams_ = std::move(rebuilt);
}

bool AudioPlayer::isMuted() const {
    std::lock_guard lock(playout_->lock);
    return playout_->muted;
}

void AudioPlayer::setMuted(bool muted) {
    std::lock_guard lock(playout_->lock);
    playout_->muted = muted;
}

AudioPlayer::Stats AudioPlayer::stats() const {
    std::lock_guard lock(lock_);
    Stats s = statsValue_;
    s.lost = 0;
    s.late = 0;
    for (const auto& [number, stream] : streams_) {
        const auto b = stream->buffer.stats();
        s.lost += b.lost;
        s.late += b.late;
    }
    if (streams_.empty()) {
        s.depthMs = 0;
        s.targetDepthMs = targetDepth_;
    } else {
        auto it = streams_.find(0);
        const auto b = (it != streams_.end() ? it->second : streams_.begin()->second)->buffer.stats();
        s.depthMs = b.depthMs;
        s.targetDepthMs = b.targetDepthMs;
    }
    return s;
}

void AudioPlayer::start() {
    std::lock_guard lock(lock_);
    if (!timers_.empty()) return;
    if (graph_) {
        // The source holds only the playout state, never the player.
        node_ = graph_->attach([playout = playout_](std::span<float> out) {
            if (out.empty()) return true;
            std::lock_guard ringLock(playout->lock);
            const std::size_t got = playout->ring.read(out);
            if (playout->muted || got == 0) {
                std::fill(out.begin(), out.end(), 0.0f);
                return true;
            }
            return false;
        });
    }
    // A first tick now, then one every 20 ms.
    timers_.push_back(queue_->after(0, [this] { tick(); }));
    timers_.push_back(queue_->every(tickInterval, [this] { tick(); }));
}

void AudioPlayer::stop() {
    std::optional<AudioEngine::SourceId> node;
    {
        std::lock_guard lock(lock_);
        for (auto& t : timers_) t.cancel();
        timers_.clear();
        node = std::exchange(node_, std::nullopt);
    }
    if (node && graph_) graph_->detach(*node);
}

void AudioPlayer::resume() {
    if (graph_) graph_->resume();
}

void AudioPlayer::tick() {
    bool hasNode = false;
    {
        std::lock_guard lock(lock_);
        hasNode = node_.has_value();
    }
    if (!hasNode) {
        mix(false);
        return;
    }
    std::size_t available = 0;
    {
        std::lock_guard lock(playout_->lock);
        available = playout_->ring.available();
    }
    if (available >= skipAtSamples) {
        std::lock_guard lock(lock_);
        ++statsValue_.skipped;
        return;
    }
    mix(true);
    if (available < lowSamples) mix(true);
}

void AudioPlayer::mix(bool intoRing) {
    std::vector<std::pair<std::shared_ptr<Stream>, AudioJitterBuffer::Pull>> answers;
    {
        std::lock_guard lock(lock_);
        const auto now = clock_.nowUs();
        answers.reserve(streams_.size());
        for (auto& [number, stream] : streams_) answers.emplace_back(stream, stream->buffer.pull(now));
    }
    // Decoding happens outside the lock: the decoders are used only on this queue.
    std::vector<float> block(blockSamples, 0.0f);
    for (auto& [stream, answer] : answers) {
        std::vector<float> pcm;
        switch (answer.kind) {
            case AudioJitterBuffer::Pull::Kind::starved:
                continue;
            case AudioJitterBuffer::Pull::Kind::frame:
                try {
                    pcm = stream->decoder.decode(answer.payload);
                } catch (const AudioCodecError&) {
                    pcm = stream->decoder.conceal();
                }
                break;
            case AudioJitterBuffer::Pull::Kind::lost:
                pcm = stream->decoder.conceal();
                break;
        }
        const auto channels = static_cast<std::size_t>(stream->channels);
        const std::size_t n = std::min<std::size_t>(OpusCodec::framesPerPacket, pcm.size() / channels);
        if (channels == 1) {
            for (std::size_t i = 0; i < n; ++i) {
                block[2 * i] += pcm[i];
                block[2 * i + 1] += pcm[i];
            }
        } else {
            for (std::size_t i = 0; i < 2 * n; ++i) block[i] += pcm[i];
        }
    }
    if (onMix) onMix(block);
    if (intoRing) {
        std::lock_guard lock(playout_->lock);
        playout_->ring.write(block);
    }
}

std::size_t AudioPlayer::ringAvailableForTesting() const {
    std::lock_guard lock(playout_->lock);
    return playout_->ring.available();
}

void AudioPlayer::writeRingForTesting(std::size_t samples) {
    std::lock_guard lock(playout_->lock);
    playout_->ring.write(std::vector<float>(samples, 0.0f));
}

}  // namespace OrbenvaileMedia
