// The plain datagrams that host and viewer exchange once a datagram has been opened: the first
// byte names the kind, the fixed fields follow big-endian. Parsing returns views into the
// received buffer and never allocates; a parsed value is valid only while that buffer lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::wire {

// Bytes that a sender owns or that point into a received datagram. Equality compares contents,
// so an owned value and the parsed view of its encoding compare equal.
class ByteSlice {
public:
    ByteSlice() = default;
    ByteSlice(Bytes owned) : data_(std::move(owned)) {}
    static ByteSlice view_of(ByteView v) {
        ByteSlice s;
        s.data_ = v;
        return s;
    }

    ByteView view() const;
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    bool is_view() const { return std::holds_alternative<ByteView>(data_); }

    bool operator==(const ByteSlice& other) const;

private:
    std::variant<ByteView, Bytes> data_;
};

// The positions of a loss list: numbers as a receiver builds them, or the raw big-endian entries
// of a parsed datagram. Equality compares the numbers.
class NackPositions {
public:
    NackPositions() = default;
    NackPositions(std::vector<std::uint16_t> list) : data_(std::move(list)) {}
    // Two bytes per entry; a trailing odd byte is not an entry.
    static NackPositions raw(ByteView big_endian_entries) {
        NackPositions p;
        p.data_ = big_endian_entries.first(big_endian_entries.size() / 2 * 2);
        return p;
    }

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::uint16_t operator[](std::size_t i) const;
    std::vector<std::uint16_t> to_vector() const;
    bool is_raw() const { return std::holds_alternative<ByteView>(data_); }
    // The raw entry bytes; only meaningful when is_raw().
    ByteView raw_bytes() const;

    bool operator==(const NackPositions& other) const;

private:
    std::variant<std::vector<std::uint16_t>, ByteView> data_;
};

struct Datagram {
    enum class Type : std::uint8_t {
        shard = 1,
        heartbeat = 2,
        stream_payload = 3,
        nack = 16,
        keyframe_request = 17,
        report = 18,
        keepalive = 19,
    };

    static constexpr std::size_t shard_header_size = 20;
    static constexpr std::size_t stream_header_size = 8;
    static constexpr std::size_t nack_header_size = 8;
    static constexpr std::size_t heartbeat_size = 8;
    static constexpr std::size_t keyframe_request_size = 8;
    static constexpr std::size_t report_size = 32;
    static constexpr std::size_t keepalive_size = 12;

    // Stream numbers: the system's sound, the microphone, then forwarded voices; camera chunks last.
    static constexpr std::uint8_t stream_system_audio = 0;
    static constexpr std::uint8_t stream_microphone = 1;
    static constexpr std::uint8_t stream_camera = 255;

    // One data or parity shard of a video frame (host to viewer).
    struct Shard {
        bool keyframe = false;
        bool parity = false;
        bool retransmitted = false;
        std::uint8_t reserved = 0;
        std::uint8_t parity_count = 0;
        std::uint32_t frame_id = 0;
        std::uint16_t shard_index = 0;
        std::uint16_t data_shard_count = 0;
        std::uint32_t frame_length = 0;
        std::uint32_t capture_time_ms = 0;
        ByteSlice data;
        bool operator==(const Shard&) const = default;
    };

    // The newest video frame id (host to viewer).
    struct Heartbeat {
        std::uint32_t highest_frame_id = 0;
        bool operator==(const Heartbeat&) const = default;
    };

    // One audio packet or one camera chunk (both ways).
    struct StreamPayload {
        std::uint8_t stream = 0;
        std::uint16_t sequence = 0;
        std::uint32_t capture_time_ms = 0;
        ByteSlice payload;
        bool operator==(const StreamPayload&) const = default;
    };

    // Shards of one frame that the viewer misses; an empty list asks for all of them.
    struct Nack {
        std::uint32_t frame_id = 0;
        NackPositions positions;
        bool operator==(const Nack&) const = default;
    };

    struct KeyframeRequest {
        std::uint32_t frame_id = 0;
        bool operator==(const KeyframeRequest&) const = default;
    };

    // Receiver report. The burst fields and burst_limited are all 0 when the receiver has no
    // burst measurement.
    struct Report {
        bool burst_limited = false;
        std::uint16_t hold_ms = 0;
        std::uint32_t frame_id = 0;
        std::uint32_t frame_time_ms = 0;
        std::uint32_t bytes_received = 0;
        std::uint32_t counter = 0;
        std::uint32_t viewer_time_ms = 0;
        std::uint32_t burst_bytes = 0;
        std::uint16_t burst_ms = 0;
        bool operator==(const Report&) const = default;
    };

    // The viewer's periodic sign of life on the datagram path.
    struct Keepalive {
        std::uint64_t session = 0;
        bool operator==(const Keepalive&) const = default;
    };

    using Kind = std::variant<Shard, Heartbeat, StreamPayload, Nack, KeyframeRequest, Report, Keepalive>;
    Kind kind;

    Datagram();  // an empty Shard
    template <class T, class = std::enable_if_t<std::is_constructible_v<Kind, T&&>>>
    Datagram(T&& value) : kind(std::forward<T>(value)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&kind);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&kind);
    }
    Type type() const;

    bool operator==(const Datagram&) const = default;
};

namespace datagram {

// The exact encoded size of a value.
std::size_t encoded_size(const Datagram& d);

// The complete plain datagram; one allocation of the exact final size.
Bytes encode(const Datagram& d);

// The same into `out`, exactly encoded_size(d) bytes. A payload that already lies where it
// belongs in `out` stays there, so a sender can write it first and the header around it.
void encode_into(const Datagram& d, std::span<std::uint8_t> out);

// The datagram in `bytes`, or nothing for an empty input, an unknown type byte or a datagram
// shorter than its kind needs. Never allocates; the variable parts are views into `bytes`.
std::optional<Datagram> parse(ByteView bytes);

}  // namespace datagram
}  // namespace orbenvaile::wire
