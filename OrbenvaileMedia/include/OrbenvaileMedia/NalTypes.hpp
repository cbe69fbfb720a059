// NAL unit types the coding rules look at, by codec.
#pragma once

#include "OrbenvaileMedia/Bytes.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileMedia::NalTypes {

// SPS and PPS (H.264 7 and 8); VPS, SPS and PPS (HEVC 32, 33 and 34).
inline bool isParameterSet(VideoCodec codec, ByteView unit) {
    if (unit.empty()) return false;
    if (codec == VideoCodec::h264) {
        const int type = unit[0] & 31;
        return type == 7 || type == 8;
    }
    const int type = (unit[0] >> 1) & 63;
    return type >= 32 && type <= 34;
}

// Access-unit delimiters (H.264 9, HEVC 35).
inline bool isAccessUnitDelimiter(VideoCodec codec, ByteView unit) {
    if (unit.empty()) return false;
    return codec == VideoCodec::h264 ? (unit[0] & 31) == 9 : ((unit[0] >> 1) & 63) == 35;
}

}  // namespace OrbenvaileMedia::NalTypes
