// Video back-ends for tests: encoders and decoders whose outputs, refusals and failures a test
// scripts, and that record what they were given.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "OrbenvaileMedia/VideoBackend.hpp"

namespace OrbenvaileMediaTesting {

using OrbenvaileMedia::Data;

// The platform's decoder-malfunction and invalid-session statuses, which the fake decoder treats
// as breaking its session.
inline constexpr std::int32_t decoderMalfunction = -12911;
inline constexpr std::int32_t invalidSession = -12903;

// Parameter sets a fake encoder reports: the 8-byte baseline SPS and a PPS, or HEVC's three.
std::vector<Data> h264ParameterSets();
std::vector<Data> hevcParameterSets();

class FakeEncoderBackend final : public OrbenvaileMedia::VideoEncoderBackend {
public:
    explicit FakeEncoderBackend(OrbenvaileMedia::VideoEncoderSettings settings);
    ~FakeEncoderBackend() override;

    // Scripts (set before the call they affect).
    bool completeAtOnce = true;            // else completions wait for completeNext()
    std::int32_t refuseNext = 0;           // the next encode returns this status
    bool alsoCompleteRefused = false;      // a faulty back-end: a refused frame gets a failed completion too
    std::vector<Data> inBandUnits;         // put in every sample's data, before the slice
    std::optional<Data> malformedData;     // sample data that cannot be split
    std::vector<Data> parameterSets;

    // Completes the oldest waiting frame with output (status 0) or a failure.
    bool completeNext(std::int32_t status = 0);
    std::size_t waiting() const;

    // What it was given.
    OrbenvaileMedia::VideoEncoderSettings settings;
    std::vector<bool> forced;              // per accepted frame
    std::vector<std::pair<int, int>> rates;
    bool invalidated = false;
    std::atomic<int>* invalidationCount = nullptr;  // counted here too, for after the fake is gone

    std::int32_t encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs, bool forceKeyframe,
                        Completion completion) override;
    void setRates(int bitsPerSecond, int framesPerSecond) override;
    void invalidate() override;

private:
    struct Waiting {
        Completion completion;
        OrbenvaileMedia::EncodedSample sample;
    };
    OrbenvaileMedia::EncodedSample sampleFor(bool keyframe);

    mutable std::mutex mutex_;
    std::deque<Waiting> waiting_;
    int frames_ = 0;
};

class FakeDecoderBackend final : public OrbenvaileMedia::VideoDecoderBackend {
public:
    explicit FakeDecoderBackend(OrbenvaileMedia::VideoCodec codec) : codec(codec) {}

    // Scripts.
    std::int32_t configureStatus = 0;
    bool acceptsNewParameterSets = false;
    std::int32_t refuseNext = 0;   // the next decode returns this status
    bool completeAtOnce = true;    // else completions wait for completeNext()
    int pictureSize = 16;

    // Completes the oldest waiting frame with a picture (status 0) or a failure.
    bool completeNext(std::int32_t status = 0);

    // What it was given.
    const OrbenvaileMedia::VideoCodec codec;
    int sessionsMade = 0;
    int discards = 0;
    std::vector<std::vector<Data>> configured;
    std::vector<Data> frames;       // each frame's slices, length-prefixed
    std::atomic<int> overlaps{0};   // decode calls that found another one inside

    bool hasSession() const override;
    std::int32_t configure(const std::vector<Data>& parameterSets) override;
    bool canAccept(const std::vector<Data>& parameterSets) override;
    std::int32_t decode(OrbenvaileMedia::ByteView lengthPrefixed, Completion completion) override;
    void flush() override;
    void discard() override;
    bool breaksSession(std::int32_t status) const override;

private:
    mutable std::mutex mutex_;
    bool session_ = false;
    std::deque<Completion> waiting_;
    std::atomic<int> inside_{0};
};

// Hands out fakes and keeps a pointer to each for the test (valid while its owner lives).
class FakeVideoBackends final : public OrbenvaileMedia::VideoBackends {
public:
    // The next `count` encoder openings fail with `status`.
    void failOpenings(int count, std::int32_t status);
    // Called on each new fake before it is handed out.
    std::function<void(FakeEncoderBackend&)> prepareEncoder;
    std::function<void(FakeDecoderBackend&)> prepareDecoder;

    std::vector<OrbenvaileMedia::VideoEncoderSettings> openings;  // every attempt
    std::vector<FakeEncoderBackend*> encoders;
    std::vector<FakeDecoderBackend*> decoders;
    std::atomic<int> invalidatedEncoders{0};

    EncoderOpening openEncoder(const OrbenvaileMedia::VideoEncoderSettings& settings) override;
    std::unique_ptr<OrbenvaileMedia::VideoDecoderBackend> makeDecoder(OrbenvaileMedia::VideoCodec codec) override;

private:
    std::mutex mutex_;
    int failures_ = 0;
    std::int32_t failStatus_ = 0;
};

}  // namespace OrbenvaileMediaTesting
