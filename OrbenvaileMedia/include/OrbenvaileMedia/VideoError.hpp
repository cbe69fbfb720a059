// The error of the video encoder and decoder.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileMedia {

class VideoError : public std::exception {
public:
    enum class Kind { noHardwareEncoder, decoder, malformedFrame };

    // No encoder could be opened for this codec at this (fitted) size; on Linux the software
    // encoders count as the hardware ones, so this means the size or settings were refused.
    static VideoError noHardwareEncoder(VideoCodec codec, int width, int height, std::int32_t status);
    // A back-end status (FFmpeg's error numbers on Linux).
    static VideoError decoder(std::int32_t status);
    static VideoError malformedFrame();

    Kind kind() const { return kind_; }
    VideoCodec codec() const { return codec_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::int32_t status() const { return status_; }

    // "no hardware H.264 encoder for 1920x1080 (status -22)", "decoder error -1094995529",
    // "malformed frame".
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const VideoError& other) const { return description_ == other.description_ && kind_ == other.kind_; }

private:
    VideoError(Kind kind, VideoCodec codec, int width, int height, std::int32_t status);

    Kind kind_;
    VideoCodec codec_;
    int width_;
    int height_;
    std::int32_t status_;
    std::string description_;
};

}  // namespace OrbenvaileMedia
