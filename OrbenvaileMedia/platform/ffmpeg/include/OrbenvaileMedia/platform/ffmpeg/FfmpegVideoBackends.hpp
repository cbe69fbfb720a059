// Video coding on FFmpeg's libavcodec: H.264 through libx264 and HEVC through libx265, decoded
// by FFmpeg's own h264 and hevc decoders. The encoders make no B-frames, look ahead at nothing,
// never place a keyframe on a scene cut, have an endless GOP (keyframes only when forced, as
// IDR), use a speed preset and slice threads, keep every picture (keyframes too) within a rate
// buffer of at most 200 KB, and write BT.709 video range into the VUI; their parameter sets come
// from the codec's global header. Decoders run with low delay and one picture out per frame in;
// their pictures reach the view as NV12 that shares the decoder's luma plane.
//
// Statuses are FFmpeg's error numbers (AVERROR). Software counts as hardware here: an encoder
// that cannot open at a size reports its status as noHardwareEncoder. x264 takes a new bit rate in
// flight; x265 cannot, so its new rates apply when it restarts at the next forced keyframe. A new
// frame rate is only a rate-control hint to x264 and waits for a restart too.
#pragma once

#include <string>

#include "OrbenvaileMedia/VideoBackend.hpp"

namespace OrbenvaileMedia::ffmpeg {

struct FfmpegOptions {
    // Slice threads (x264, decoders) or x265's pool size; 0 chooses from the frame size and the
    // cores (sliceThreadsFor). Slice threads add no frame of delay, only a little per-frame work.
    int threads = 0;
    std::string x264Preset = "veryfast";
    std::string x265Preset = "ultrafast";
    // For measuring only (bench/): HEVC decodes with slice threads as H.264 does, where a damaged
    // frame can hang it (decodeThreads). The program never sets it.
    bool threadedHevcDecoding = false;
};

// Threads for coding a frame of `width` x `height` on a machine of `cores`: one for each 640x360
// of picture, at most half the cores (the capture, the sender and the rest of the desktop keep
// the others) and never more than 8; at least 1. A size of 0 (a decoder, which learns its size
// from the stream) counts as large.
int sliceThreadsFor(int width, int height, unsigned cores);

// Slice threads for a decoder of `codec`: `asked` where set (FfmpegOptions::threads), else by the
// cores; always one for HEVC, whose threaded decoding can hang on a damaged frame, unless
// `threadedHevc` (FfmpegOptions::threadedHevcDecoding).
int decodeThreads(VideoCodec codec, int asked, unsigned cores, bool threadedHevc = false);

class FfmpegVideoBackends final : public VideoBackends {
public:
    explicit FfmpegVideoBackends(FfmpegOptions options = {});

    EncoderOpening openEncoder(const VideoEncoderSettings& settings) override;
    std::unique_ptr<VideoDecoderBackend> makeDecoder(VideoCodec codec) override;

    // Whether this machine's libavcodec has the encoder for `codec` (libx264, libx265).
    static bool hasEncoder(VideoCodec codec);

private:
    FfmpegOptions options_;
};

}  // namespace OrbenvaileMedia::ffmpeg
