#include "OrbenvaileMedia/VideoError.hpp"

namespace OrbenvaileMedia {

VideoError::VideoError(Kind kind, VideoCodec codec, int width, int height, std::int32_t status)
    : kind_(kind), codec_(codec), width_(width), height_(height), status_(status) {
    switch (kind) {
        case Kind::noHardwareEncoder:
            description_ = std::string("no hardware ") + (codec == VideoCodec::h264 ? "H.264" : "HEVC") +
                           " encoder for " + std::to_string(width) + "x" + std::to_string(height) + " (status " +
                           std::to_string(status) + ")";
            break;
        case Kind::decoder:
            description_ = "decoder error " + std::to_string(status);
            break;
        case Kind::malformedFrame:
            description_ = "malformed frame";
            break;
    }
}

VideoError VideoError::noHardwareEncoder(VideoCodec codec, int width, int height, std::int32_t status) {
    return VideoError(Kind::noHardwareEncoder, codec, width, height, status);
}
VideoError VideoError::decoder(std::int32_t status) { return VideoError(Kind::decoder, VideoCodec::hevc, 0, 0, status); }
VideoError VideoError::malformedFrame() { return VideoError(Kind::malformedFrame, VideoCodec::hevc, 0, 0, 0); }

}  // namespace OrbenvaileMedia
