// The received packets of one audio stream between the network and the decoder: back in sequence
// order, duplicates and late packets dropped, gaps reported for concealment, starvation reported,
// a resync after a large jump, and a depth that grows by one 20 ms frame on trouble and shrinks by
// one after every 10 s without, never below where it started. A plain value: no lock, no clock of
// its own (every call brings the time in microseconds).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia {

class AudioJitterBuffer {
public:
    static constexpr std::uint64_t frameDuration = 20'000;
    static constexpr int maxDepthMs = 300;

    // One 20 ms answer: a packet to decode, a gap to conceal, or nothing to play.
    struct Pull {
        enum class Kind { frame, lost, starved };
        Kind kind = Kind::starved;
        Data payload;  // only for `frame`

        static Pull frame(Data payload) { return {Kind::frame, std::move(payload)}; }
        static Pull lost() { return {Kind::lost, {}}; }
        static Pull starved() { return {Kind::starved, {}}; }
        bool operator==(const Pull&) const = default;
    };

    struct Stats {
        std::int64_t lost = 0;
        std::int64_t late = 0;
        std::int64_t duplicates = 0;
        std::int64_t shed = 0;
        std::int64_t starvations = 0;
        std::int64_t resyncs = 0;
        std::int64_t depthMs = 0;
        std::int64_t targetDepthMs = 0;
        bool operator==(const Stats&) const = default;
    };

    // Starting depth in frames: targetDepthMs / 20, at least 1 and at most 15.
    explicit AudioJitterBuffer(int targetDepthMs);

    void push(std::uint16_t seq, Data payload, std::uint64_t now);
    Pull pull(std::uint64_t now);
    Stats stats() const { return stats_; }

    // For tests and invariant checks.
    int depthForTesting() const { return depth_; }
    int baseDepthForTesting() const { return baseDepth_; }
    std::optional<std::uint16_t> nextForTesting() const { return next_; }
    bool playingForTesting() const { return playing_; }
    std::size_t bufferedForTesting() const { return frames_.size(); }

private:
    int span() const;
    void restartAt(std::uint16_t seq, Data payload);
    void insert(std::uint16_t seq, Data payload);
    void trimTo(int depth);
    void refreshDepth();
    void noteEvent(std::uint64_t now);

    Stats stats_;
    int baseDepth_;
    int depth_;
    std::map<std::uint16_t, Data> frames_;
    std::optional<std::uint16_t> next_;
    std::uint16_t highest_ = 0;
    bool playing_ = false;
    bool started_ = false;
    bool restartPending_ = false;
    std::array<std::optional<std::uint16_t>, 128> seen_{};
    bool holdPending_ = false;
    std::optional<std::uint64_t> lastEventAt_;
};

}  // namespace OrbenvaileMedia
