#include "OrbenvaileMedia/AudioJitterBuffer.hpp"

#include <algorithm>

namespace OrbenvaileMedia {
namespace {

constexpr int maxDepthFrames = AudioJitterBuffer::maxDepthMs / 20;
constexpr int resyncFrames = 30;
constexpr std::uint64_t shrinkAfterUs = 10'000'000;

// a - b modulo 2^16, read as a signed 16-bit number.
int seqDiff(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)); }

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(int targetDepthMs) {
    int depth = targetDepthMs >= maxDepthMs ? maxDepthFrames : targetDepthMs < 20 ? 1 : targetDepthMs / 20;
    baseDepth_ = depth;
    depth_ = depth;
    stats_.targetDepthMs = depth * 20;
}

int AudioJitterBuffer::span() const {
    if (frames_.empty() || !next_) return 0;
    return seqDiff(highest_, *next_) + 1;
}

void AudioJitterBuffer::restartAt(std::uint16_t seq, Data payload) {
    next_ = seq;
    highest_ = seq;
    playing_ = false;
    restartPending_ = false;
    frames_[seq] = std::move(payload);
    seen_[seq & 127] = seq;
}

void AudioJitterBuffer::insert(std::uint16_t seq, Data payload) {
    frames_[seq] = std::move(payload);
    seen_[seq & 127] = seq;
    if (seqDiff(seq, highest_) > 0) highest_ = seq;
}

void AudioJitterBuffer::noteEvent(std::uint64_t now) { lastEventAt_ = lastEventAt_ ? std::max(*lastEventAt_, now) : now; }

void AudioJitterBuffer::push(std::uint16_t seq, Data payload, std::uint64_t now) {
    if (!lastEventAt_) lastEventAt_ = now;
    if (seen_[seq & 127] == seq) {
        ++stats_.duplicates;
        return;
    }
    if (!next_) {
        restartAt(seq, std::move(payload));
        return;
    }
    const int d = seqDiff(seq, *next_);
    if (restartPending_) {
        if (d < 0) {
            ++stats_.late;
            return;
        }
        if (d >= resyncFrames) ++stats_.resyncs;
        restartAt(seq, std::move(payload));
        return;
    }
    if (d < 0) {
        if (d <= -resyncFrames || started_) {
            ++stats_.late;
            if (playing_) {
                noteEvent(now);
                if (depth_ < maxDepthFrames) {
                    ++depth_;
                    holdPending_ = true;
                }
            }
            return;
        }
        next_ = seq;
        insert(seq, std::move(payload));
        return;
    }
    if (d >= resyncFrames) {
        frames_.clear();
        restartAt(seq, std::move(payload));
        ++stats_.resyncs;
        return;
    }
    insert(seq, std::move(payload));
}

void AudioJitterBuffer::trimTo(int depth) {
    if (!next_) return;
    const int c = span() - depth;
    if (c <= 0) return;
    for (int i = 0; i < c; ++i) {
        if (frames_.erase(static_cast<std::uint16_t>(*next_ + i)) != 0) ++stats_.shed;
    }
    next_ = static_cast<std::uint16_t>(*next_ + c);
}

void AudioJitterBuffer::refreshDepth() {
    stats_.depthMs = next_ && !frames_.empty() ? span() * 20 : 0;
    stats_.targetDepthMs = depth_ * 20;
}

AudioJitterBuffer::Pull AudioJitterBuffer::pull(std::uint64_t now) {
    if (baseDepth_ < depth_ && lastEventAt_ && now >= *lastEventAt_ && now - *lastEventAt_ >= shrinkAfterUs) {
        lastEventAt_ = now;
        --depth_;
        if (playing_) trimTo(depth_);
    }
    if (!next_) {
        stats_.depthMs = 0;
        stats_.targetDepthMs = depth_ * 20;
        return Pull::starved();
    }
    if (playing_) {
        if (holdPending_) {
            holdPending_ = false;
            refreshDepth();
            return Pull::starved();
        }
        if (span() > depth_ + 2) trimTo(depth_);
    } else {
        holdPending_ = false;
        if (span() < depth_) {
            refreshDepth();
            return Pull::starved();
        }
        playing_ = true;
        started_ = true;
        trimTo(depth_);
    }

    auto it = frames_.find(*next_);
    if (it != frames_.end()) {
        Data payload = std::move(it->second);
        frames_.erase(it);
        next_ = static_cast<std::uint16_t>(*next_ + 1);
        refreshDepth();
        return Pull::frame(std::move(payload));
    }
    if (!frames_.empty()) {
        next_ = static_cast<std::uint16_t>(*next_ + 1);
        ++stats_.lost;
        refreshDepth();
        return Pull::lost();
    }
    playing_ = false;
    restartPending_ = true;
    ++stats_.starvations;
    noteEvent(now);
    if (depth_ < maxDepthFrames) ++depth_;
    refreshDepth();
    return Pull::starved();
}

}  // namespace OrbenvaileMedia
