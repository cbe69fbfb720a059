// One decoding session: Annex B frames in, NV12 pictures out. The session is made from the
// parameter sets that keyframes carry and kept while they stay the same; frames before the first
// usable keyframe are refused. Each frame that carries parameter sets starts a new keyframe
// epoch, and a late failure of a frame from an older epoch is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileMedia/VideoBackend.hpp"
#include "OrbenvaileMedia/VideoError.hpp"

namespace OrbenvaileMedia {

class VideoDecoder {
public:
    using OnFrame = std::function<void(const dispatch::PixelBufferRef& picture, std::uint32_t captureTimeMs)>;
    using OnError = std::function<void(const VideoError& error)>;

    VideoDecoder(VideoBackends& backends, VideoCodec codec);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    VideoCodec codec() const { return codec_; }

    // Set before the first decode; both are called on the back-end's thread.
    void setOnFrame(OnFrame onFrame);
    void setOnError(OnError onError);

    // Hands one frame over; throws VideoError. A frame that does not throw is on its way: its
    // picture comes through onFrame or its failure through onError. One thread at a time.
    void decode(ByteView frame, std::uint32_t captureTimeMs);
    // The session is rebuilt at the next keyframe. Any thread.
    void reset();
    // Waits until every frame handed over has come out.
    void flush();

    std::int64_t keyframeEpochForTesting() const;

    struct State;

private:
    void discardSession();
    void configure(const std::vector<Data>& parameterSets);

    const VideoCodec codec_;
    std::unique_ptr<VideoDecoderBackend> backend_;
    std::vector<Data> parameterSets_;  // touched only by decode, flush and destruction
    std::shared_ptr<State> state_;
};

}  // namespace OrbenvaileMedia
