// The platform seam of video coding: an encoder and a decoder back-end (FFmpeg on Linux, a fake
// in tests) and the factory that opens them. The rules every platform shares (frames in flight,
// parameter sets on keyframes, sessions and keyframe epochs) live in VideoEncoder and VideoDecoder.
//
// Completions: a back-end that accepts a frame gives exactly one completion for it, with output
// or a failure status, on any thread and possibly before the call returns; a frame it refuses
// (non-zero status returned) gets none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"
#include "OrbenvaileMedia/InlineFunction.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::hevc;
    int width = 0;   // already fitted
    int height = 0;
    int bitsPerSecond = 0;
    int framesPerSecond = 0;
    std::optional<int> minAllowedFrameQP;
    bool h264Baseline = false;
    bool allowsSoftware = false;
};

// One compressed picture as an encoder back-end hands it back.
struct EncodedSample {
    // The picture's NAL units, each behind its big-endian length of `nalLengthSize` bytes.
    Data data;
    int nalLengthSize = 4;
    bool isKeyframe = true;
    // The session's parameter sets in their order (SPS, PPS for H.264; VPS, SPS, PPS for HEVC).
    // Only keyframes need them; a back-end may leave them out of other frames.
    std::vector<Data> parameterSets;
};

class VideoEncoderBackend {
public:
    // The sample stays the back-end's: it may keep its room for the next frame once the
    // completion returns, so a completion that keeps anything moves it out.
    using Completion = InlineFunction<void(std::int32_t status, std::optional<EncodedSample>&& sample)>;
    virtual ~VideoEncoderBackend() = default;

    // Hands one picture over; a forced one comes out as an IDR keyframe. 0: accepted, one
    // completion follows. Otherwise refused, and no completion.
    virtual std::int32_t encode(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs,
                                bool forceKeyframe, Completion completion) = 0;
    // New rates for the running session (a back-end that cannot change them in flight applies
    // them at its next restart).
    virtual void setRates(int bitsPerSecond, int framesPerSecond) = 0;
    // Ends the session: every accepted frame has had its completion when this returns, and later
    // encode calls are refused.
    virtual void invalidate() = 0;
};

class VideoDecoderBackend {
public:
    using Completion = std::function<void(std::int32_t status, dispatch::PixelBufferRef picture)>;
    virtual ~VideoDecoderBackend() = default;

    virtual bool hasSession() const = 0;
    // Makes a new session for these parameter sets (the last one must be discarded first); a
    // non-zero status when it cannot.
    virtual std::int32_t configure(const std::vector<Data>& parameterSets) = 0;
    // Whether the running session can go on with new parameter sets; when true it uses them from
    // the next frame on.
    virtual bool canAccept(const std::vector<Data>& parameterSets) = 0;
    // One frame's slices, each behind a 4-byte big-endian length. 0: accepted, one completion
    // follows with an NV12 picture or a failure status. Otherwise refused, and no completion.
    virtual std::int32_t decode(ByteView lengthPrefixed, Completion completion) = 0;
    // Waits until every accepted frame has had its completion.
    virtual void flush() = 0;
    // Flushes and ends the session; nothing without one.
    virtual void discard() = 0;
    // Whether a status means the session no longer works and must be rebuilt.
    virtual bool breaksSession(std::int32_t status) const = 0;
};

class VideoBackends {
public:
    struct EncoderOpening {
        std::unique_ptr<VideoEncoderBackend> backend;  // absent on failure
        std::int32_t status = 0;
    };
    virtual ~VideoBackends() = default;
    virtual EncoderOpening openEncoder(const VideoEncoderSettings& settings) = 0;
    virtual std::unique_ptr<VideoDecoderBackend> makeDecoder(VideoCodec codec) = 0;
};

}  // namespace OrbenvaileMedia
