// Fakes of the media pipeline's outward seams: a host transport with scripted decisions, an
// audio player and a sound encoder that record what they were given.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/AudioPlayback.hpp"
#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/SoundEncoder.hpp"

namespace OrbenvaileMediaTesting {

using OrbenvaileMedia::Data;

class FakeHostTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    struct Video {
        Data frame;
        bool isKeyframe;
        std::uint32_t captureTimeMs;
    };
    struct Audio {
        Data packet;
        std::uint8_t stream;
        std::uint32_t captureTimeMs;
    };

    // Decisions handed out in order; once they run out, `standing` is given.
    void script(std::vector<OrbenvaileMedia::FrameDecision> decisions);
    OrbenvaileMedia::FrameDecision standing;

    std::vector<bool> asked() const;  // the idle flag of every question
    std::vector<Video> videos() const;
    std::vector<Audio> audios() const;

    OrbenvaileMedia::FrameDecision frameDecision(bool idle) override;
    void submitVideo(OrbenvaileMedia::ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) override;
    void submitAudio(OrbenvaileMedia::ByteView packet, std::uint8_t stream, std::uint32_t captureTimeMs) override;

private:
    mutable std::mutex mutex_;
    std::deque<OrbenvaileMedia::FrameDecision> scripted_;
    std::vector<bool> asked_;
    std::vector<Video> videos_;
    std::vector<Audio> audios_;
};

// A decision that encodes at these rates.
OrbenvaileMedia::FrameDecision encodeAt(std::int64_t bitsPerSecond = 4'000'000, std::int64_t framesPerSecond = 30);

class FakeAudioPlayback final : public OrbenvaileMedia::AudioPlayback {
public:
    struct Packet {
        std::uint8_t stream;
        std::uint16_t seq;
        Data payload;
        bool operator==(const Packet&) const = default;
    };
    bool failStart = false;

    int starts = 0;
    int stops = 0;
    std::vector<Packet> packets;
    std::vector<int> depths;
    std::vector<std::uint8_t> streams = {0, 1};  // streams it has
    std::vector<std::uint8_t> removed;          // streams it dropped

    void start() override;
    void stop() override;
    void push(std::uint8_t stream, std::uint16_t seq, OrbenvaileMedia::ByteView payload) override;
    void setTargetDepth(int ms) override;
    void removeStream(std::uint8_t stream) override;
};

// Makes one 3-byte packet per 1920 samples (20 ms of stereo at 48 kHz), keeping the rest for the
// next block; a block of exactly one sample throws.
class FakeSoundEncoder final : public OrbenvaileMedia::SoundEncoder {
public:
    std::vector<Data> encode(const std::vector<float>& interleaved) override;

private:
    std::size_t pending_ = 0;
    std::uint8_t count_ = 0;
};

}  // namespace OrbenvaileMediaTesting
