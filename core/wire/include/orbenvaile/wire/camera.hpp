// Camera frames cut into chunks that each ride in one stream payload on the camera stream, and
// the receiver's reassembly. A frame leaves the reassembler only when a decoder can take it: a
// keyframe, or the frame right after one that was handed out whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::wire {

// One chunk as carried in a stream payload: a 6-byte header, then at least one data byte.
struct CameraChunk {
    static constexpr std::size_t header_size = 6;
    // Camera sources: the sender's own camera, then participants' cameras passed on by the host.
    static constexpr std::uint8_t own_source = 1;
    static constexpr std::uint8_t last_passed_on_source = 199;

    std::uint8_t source = 0;
    std::uint16_t frame_id = 0;
    std::uint8_t index = 0;
    std::uint8_t count = 0;
    std::uint8_t flags = 0;  // bit 0: keyframe
    ByteView data;           // a view into the received payload
};

namespace camera {

// The most chunks one frame may take.
constexpr std::size_t max_chunks = 255;

// The chunk in a camera stream payload, or nothing when it is shorter than a header and one data
// byte or its index is not below its count. flags keep bit 0 alone.
std::optional<CameraChunk> parse_chunk(ByteView payload);

// The chunk payloads of one frame, headers included; empty when the frame is empty, would take
// more than 255 chunks, or chunk_size is 0. Every chunk but the last carries chunk_size bytes.
std::vector<Bytes> split_frame(ByteView frame, std::uint8_t source, std::uint16_t frame_id, std::uint8_t flags,
                               std::size_t chunk_size);

// The chunk size a sender uses for a session's datagram size: what is left after the stream
// payload header and the chunk header, at least 1.
std::size_t chunk_size_for(std::size_t datagram_size);

// A frame put back together, to which the caller adds its source and capture time.
struct WholeFrame {
    Bytes data;
    std::uint16_t frame_id = 0;
    std::uint8_t flags = 0;
    bool operator==(const WholeFrame&) const = default;
};

// Collects the chunks of one camera's frames; holds at most one frame at a time. Malformed,
// older, duplicate and mismatched chunks are dropped silently.
class Reassembler {
public:
    std::optional<WholeFrame> push(const CameraChunk& chunk);

private:
    bool active_ = false;
    std::uint16_t frame_id_ = 0;
    std::uint8_t flags_ = 0;
    std::vector<std::optional<Bytes>> slots_;
    std::size_t missing_ = 0;
    bool delivered_ = false;
    std::uint16_t last_delivered_id_ = 0;
};

}  // namespace camera
}  // namespace orbenvaile::wire
