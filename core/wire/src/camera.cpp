#include "orbenvaile/wire/camera.hpp"

#include <algorithm>

#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::wire::camera {
namespace {

// A 16-bit id is newer when it is ahead by less than half the id space.
bool is_newer(std::uint16_t candidate, std::uint16_t current) {
    return static_cast<std::uint16_t>(candidate - current) < 0x8000;
}

}  // namespace

std::optional<CameraChunk> parse_chunk(ByteView payload) {
    if (payload.size() < CameraChunk::header_size + 1) return std::nullopt;
    CameraChunk c;
    c.source = payload[0];
    c.frame_id = be::u16(payload.data() + 1);
    c.index = payload[3];
    c.count = payload[4];
    c.flags = payload[5] & 1;
    c.data = payload.subspan(CameraChunk::header_size);
    if (c.index >= c.count) return std::nullopt;
    return c;
}

std::vector<Bytes> split_frame(ByteView frame, std::uint8_t source, std::uint16_t frame_id, std::uint8_t flags,
                               std::size_t chunk_size) {
    if (frame.empty() || chunk_size == 0) return {};
    const std::size_t n = frame.size() / chunk_size + (frame.size() % chunk_size != 0 ? 1 : 0);
    if (n > max_chunks) return {};
    std::vector<Bytes> chunks;
    chunks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView slice = frame.subspan(i * chunk_size, std::min(chunk_size, frame.size() - i * chunk_size));
        Bytes chunk(CameraChunk::header_size + slice.size());
        chunk[0] = source;
        be::store<std::uint16_t>(chunk.data() + 1, frame_id);
        chunk[3] = static_cast<std::uint8_t>(i);
        chunk[4] = static_cast<std::uint8_t>(n);
        chunk[5] = flags & 1;
        std::copy(slice.begin(), slice.end(), chunk.begin() + CameraChunk::header_size);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

std::size_t chunk_size_for(std::size_t datagram_size) {
    constexpr std::size_t overhead = Datagram::stream_header_size + CameraChunk::header_size;
    return datagram_size > overhead ? datagram_size - overhead : 1;
}

std::optional<WholeFrame> Reassembler::push(const CameraChunk& chunk) {
    // The caller has checked this already; a chunk that breaks it is dropped like any bad chunk.
    if (chunk.index >= chunk.count) return std::nullopt;
    const std::uint16_t f = chunk.frame_id;
    const std::uint8_t flags = chunk.flags & 1;

    if (active_ && f == frame_id_) {
        if (chunk.count != slots_.size()) return std::nullopt;
    } else {
        if (active_ && !is_newer(f, frame_id_)) return std::nullopt;
        // Whatever was collected of the previous frame is discarded.
        active_ = true;
        frame_id_ = f;
        flags_ = flags;
        slots_.assign(chunk.count, std::nullopt);
        missing_ = chunk.count;
    }

    std::optional<Bytes>& slot = slots_[chunk.index];
    if (slot.has_value()) return std::nullopt;
    slot.emplace(chunk.data.begin(), chunk.data.end());
    if (--missing_ > 0) return std::nullopt;

    const bool decodable = delivered_ ? (flags_ != 0 || f == static_cast<std::uint16_t>(last_delivered_id_ + 1))
                                      : flags_ == 1;
    if (!decodable) {
        // Only a keyframe can follow a gap; the full slots stay so repeats of f are duplicates.
        delivered_ = false;
        return std::nullopt;
    }

    delivered_ = true;
    last_delivered_id_ = f;
    WholeFrame out;
    out.frame_id = f;
    out.flags = flags_;
    std::size_t total = 0;
    for (const auto& s : slots_) total += s->size();
    out.data.reserve(total);
    for (const auto& s : slots_) out.data.insert(out.data.end(), s->begin(), s->end());
    // No slots left: later chunks of f claim a count that no longer matches and are dropped.
    slots_.clear();
    return out;
}

}  // namespace orbenvaile::wire::camera
