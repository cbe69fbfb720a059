// Reading an H.264 sequence parameter set and rewriting it to declare that no picture is ever
// reordered (a VUI bitstream restriction with max_num_reorder_frames 0), so that a decoder may
// output each picture as soon as it is decoded. Pure and thread-safe. Values read from the stream
// are held in 64 bits: an Exp-Golomb value reaches 2^32 - 2, and sizes and loop counts built from
// such values never overflow.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"

namespace OrbenvaileMedia {

// The public summary of one SPS.
struct H264SequenceParameters {
    std::int64_t profile = 0;
    std::int64_t maxNumRefFrames = 0;
    // Absent when the SPS has no VUI or its VUI no bitstream restriction.
    std::optional<std::int64_t> maxNumReorderFrames;
    std::optional<std::int64_t> maxDecFrameBuffering;
    // Luma size after the cropping window.
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const H264SequenceParameters&) const = default;

    // The summary of one SPS NAL unit, or none when it is not an SPS or cannot be read.
    static std::optional<H264SequenceParameters> fromNal(ByteView nal);
};

namespace H264SPS {

enum class Failure {
    notSPS,     // empty, or nal_unit_type is not 7
    truncated,  // a read ran past the end, or an Exp-Golomb code had 32 leading zero bits
};

struct ParseError : std::exception {
    explicit ParseError(Failure failure) : failure(failure) {}
    const char* what() const noexcept override;
    Failure failure;
};

// What one read of an SPS finds: the summary and what a rewrite needs besides.
struct Layout {
    H264SequenceParameters parameters;
    std::uint64_t vuiFlagPosition = 0;          // bit index in the RBSP of vui_parameters_present_flag
    std::uint64_t restrictionFlagPosition = 0;  // of bitstream_restriction_flag; 0 without a VUI
    bool hasNoVUI = false;
    struct Restriction {
        bool motionVectorsOverPicBoundaries;
        std::uint64_t maxBytesPerPicDenom;
        std::uint64_t maxBitsPerMbDenom;
        std::uint64_t log2MaxMvLengthHorizontal;
        std::uint64_t log2MaxMvLengthVertical;
    };
    std::optional<Restriction> restriction;
};

// True when `nal` is non-empty and its type (first byte & 0x1F) is 7.
bool isSPS(ByteView nal);

// Reads one SPS NAL unit; throws ParseError.
Layout parse(ByteView nal);

// The rewritten SPS NAL unit, or none when the input cannot be read.
std::optional<Data> withoutReordering(ByteView nal);

// The same list with each readable SPS replaced by its rewrite; everything else stays.
std::vector<Data> rewritingSPS(const std::vector<Data>& units);

// Emulation prevention off and on (exposed for tests).
Data unescape(ByteView bytes);
Data escape(ByteView bytes);

}  // namespace H264SPS
}  // namespace OrbenvaileMedia
