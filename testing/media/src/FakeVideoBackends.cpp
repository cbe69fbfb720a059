#include "testing/media/FakeVideoBackends.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "OrbenvaileMedia/AnnexB.hpp"

namespace OrbenvaileMediaTesting {

using namespace OrbenvaileMedia;

std::vector<Data> h264ParameterSets() {
    return {{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x06, 0x03, 0x19}, {0x68, 0xCE, 0x38, 0x80}};
}

std::vector<Data> hevcParameterSets() {
    return {{0x40, 0x01, 0x0C, 0x01}, {0x42, 0x01, 0x01, 0x01}, {0x44, 0x01, 0xC1, 0x72}};
}

FakeEncoderBackend::FakeEncoderBackend(VideoEncoderSettings s)
    : parameterSets(s.codec == VideoCodec::h264 ? h264ParameterSets() : hevcParameterSets()), settings(s) {}

FakeEncoderBackend::~FakeEncoderBackend() = default;

EncodedSample FakeEncoderBackend::sampleFor(bool keyframe) {
    const auto n = static_cast<std::uint8_t>(frames_++);
    Data slice;
    if (settings.codec == VideoCodec::h264) {
        slice = {static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41), 0x88, n};
    } else {
        slice = {static_cast<std::uint8_t>(keyframe ? 19 << 1 : 1 << 1), 0x01, n};
    }
    auto units = inBandUnits;
    units.push_back(slice);
    return EncodedSample{malformedData.value_or(AnnexB::lengthPrefixed(units)), 4, keyframe, parameterSets};
}

std::int32_t FakeEncoderBackend::encode(const dispatch::PixelBufferRef&, std::int64_t, bool forceKeyframe,
                                        Completion completion) {
    std::unique_lock lock(mutex_);
    if (invalidated) return -1;
    if (refuseNext != 0) {
        const auto status = std::exchange(refuseNext, 0);
        if (alsoCompleteRefused) {
            lock.unlock();
            completion(status, std::nullopt);
        }
        return status;
    }
    forced.push_back(forceKeyframe);
    auto sample = sampleFor(forceKeyframe || forced.size() == 1);
    if (completeAtOnce) {
        lock.unlock();
        completion(0, std::move(sample));
    } else {
        waiting_.push_back({std::move(completion), std::move(sample)});
    }
    return 0;
}

bool FakeEncoderBackend::completeNext(std::int32_t status) {
    Waiting w;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return false;
        w = std::move(waiting_.front());
        waiting_.pop_front();
    }
    if (status == 0) {
        w.completion(0, std::move(w.sample));
    } else {
        w.completion(status, std::nullopt);
    }
    return true;
}

std::size_t FakeEncoderBackend::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void FakeEncoderBackend::setRates(int bitsPerSecond, int framesPerSecond) {
    std::lock_guard lock(mutex_);
    rates.emplace_back(bitsPerSecond, framesPerSecond);
}

void FakeEncoderBackend::invalidate() {
    {
        std::lock_guard lock(mutex_);
        if (!invalidated && invalidationCount) ++*invalidationCount;
        invalidated = true;
    }
    while (completeNext(-1)) {
    }
}

bool FakeDecoderBackend::hasSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::int32_t FakeDecoderBackend::configure(const std::vector<Data>& parameterSets) {
    std::lock_guard lock(mutex_);
    configured.push_back(parameterSets);
    if (configureStatus != 0) return configureStatus;
    session_ = true;
    ++sessionsMade;
    return 0;
}

bool FakeDecoderBackend::canAccept(const std::vector<Data>& parameterSets) {
    std::lock_guard lock(mutex_);
    if (!session_ || !acceptsNewParameterSets) return false;
    configured.push_back(parameterSets);
    return true;
}

std::int32_t FakeDecoderBackend::decode(ByteView lengthPrefixed, Completion completion) {
    if (inside_.fetch_add(1) != 0) ++overlaps;
    // Stay inside a moment so that an unserialised caller would be caught here.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::unique_lock lock(mutex_);
    frames.emplace_back(lengthPrefixed.begin(), lengthPrefixed.end());
    std::int32_t status = std::exchange(refuseNext, 0);
    if (status == 0 && !completeAtOnce) waiting_.push_back(std::move(completion));
    lock.unlock();
    if (status == 0 && completeAtOnce) {
        auto picture = dispatch::PixelBuffer::make(pictureSize, pictureSize);
        for (int y = 0; y < pictureSize; ++y) std::fill_n(picture->luma() + y * picture->lumaStride(), pictureSize, 128);
        for (int y = 0; y < picture->chromaHeight(); ++y) {
            std::fill_n(picture->chroma() + y * picture->chromaStride(), 2 * picture->chromaWidth(), 128);
        }
        completion(0, picture);
    }
    --inside_;
    return status;
}

bool FakeDecoderBackend::completeNext(std::int32_t status) {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return false;
        completion = std::move(waiting_.front());
        waiting_.pop_front();
    }
    completion(status, status == 0 ? dispatch::PixelBuffer::make(pictureSize, pictureSize) : nullptr);
    return true;
}

void FakeDecoderBackend::flush() {}

void FakeDecoderBackend::discard() {
    std::lock_guard lock(mutex_);
    if (!session_) return;
    session_ = false;
    ++discards;
}

bool FakeDecoderBackend::breaksSession(std::int32_t status) const {
    return status == decoderMalfunction || status == invalidSession;
}

void FakeVideoBackends::failOpenings(int count, std::int32_t status) {
    std::lock_guard lock(mutex_);
    failures_ = count;
    failStatus_ = status;
}

VideoBackends::EncoderOpening FakeVideoBackends::openEncoder(const VideoEncoderSettings& settings) {
    std::lock_guard lock(mutex_);
    openings.push_back(settings);
    if (failures_ > 0) {
        --failures_;
        return {nullptr, failStatus_};
    }
    auto backend = std::make_unique<FakeEncoderBackend>(settings);
    backend->invalidationCount = &invalidatedEncoders;
    if (prepareEncoder) prepareEncoder(*backend);
    encoders.push_back(backend.get());
    return {std::move(backend), 0};
}

std::unique_ptr<VideoDecoderBackend> FakeVideoBackends::makeDecoder(VideoCodec codec) {
    std::lock_guard lock(mutex_);
    auto backend = std::make_unique<FakeDecoderBackend>(codec);
    if (prepareDecoder) prepareDecoder(*backend);
    decoders.push_back(backend.get());
    return backend;
}

}  // namespace OrbenvaileMediaTesting
