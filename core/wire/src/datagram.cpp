#include "orbenvaile/wire/datagram.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace orbenvaile::wire {

ByteView ByteSlice::view() const {
    if (const auto* v = std::get_if<ByteView>(&data_)) return *v;
    return ByteView(std::get<Bytes>(data_));
}

bool ByteSlice::operator==(const ByteSlice& other) const {
    const ByteView a = view();
    const ByteView b = other.view();
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::size_t NackPositions::size() const {
    if (const auto* raw = std::get_if<ByteView>(&data_)) return raw->size() / 2;
    return std::get<std::vector<std::uint16_t>>(data_).size();
}

std::uint16_t NackPositions::operator[](std::size_t i) const {
    if (const auto* raw = std::get_if<ByteView>(&data_)) return be::u16(raw->data() + 2 * i);
    return std::get<std::vector<std::uint16_t>>(data_)[i];
}

std::vector<std::uint16_t> NackPositions::to_vector() const {
    std::vector<std::uint16_t> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
    return out;
}

ByteView NackPositions::raw_bytes() const {
    if (const auto* raw = std::get_if<ByteView>(&data_)) return *raw;
    return {};
}

bool NackPositions::operator==(const NackPositions& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

Datagram::Datagram() : kind(Shard{}) {}

Datagram::Type Datagram::type() const {
    struct Visitor {
        Type operator()(const Shard&) const { return Type::shard; }
        Type operator()(const Heartbeat&) const { return Type::heartbeat; }
        Type operator()(const StreamPayload&) const { return Type::stream_payload; }
        Type operator()(const Nack&) const { return Type::nack; }
        Type operator()(const KeyframeRequest&) const { return Type::keyframe_request; }
        Type operator()(const Report&) const { return Type::report; }
        Type operator()(const Keepalive&) const { return Type::keepalive; }
    };
    return std::visit(Visitor{}, kind);
}

namespace datagram {
namespace {

// Writes fields in offset order into a buffer whose size was computed up front.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : p_(out) {}
    void u8(std::uint8_t v) { *p_++ = v; }
    void zeros(std::size_t n) {
        std::memset(p_, 0, n);
        p_ += n;
    }
    template <class T>
    void be(T v) {
        orbenvaile::be::store<T>(p_, v);
        p_ += sizeof(T);
    }
    void bytes(ByteView b) {
        if (!b.empty() && b.data() != p_) std::memcpy(p_, b.data(), b.size());
        p_ += b.size();
    }

private:
    std::uint8_t* p_;
};

std::uint8_t type_byte(Datagram::Type t) { return static_cast<std::uint8_t>(t); }

struct Encoder {
    Writer& w;

    void operator()(const Datagram::Shard& s) const {
        w.u8(type_byte(Datagram::Type::shard));
        w.u8(static_cast<std::uint8_t>((s.keyframe ? 1 : 0) | (s.parity ? 2 : 0) | (s.retransmitted ? 4 : 0)));
        w.u8(s.reserved);
        w.u8(s.parity_count);
        w.be(s.frame_id);
        w.be(s.shard_index);
        w.be(s.data_shard_count);
        w.be(s.frame_length);
        w.be(s.capture_time_ms);
        w.bytes(s.data.view());
    }
    void operator()(const Datagram::Heartbeat& h) const {
        w.u8(type_byte(Datagram::Type::heartbeat));
        w.zeros(3);
        w.be(h.highest_frame_id);
    }
    void operator()(const Datagram::StreamPayload& s) const {
        w.u8(type_byte(Datagram::Type::stream_payload));
        w.u8(s.stream);
        w.be(s.sequence);
        w.be(s.capture_time_ms);
        w.bytes(s.payload.view());
    }
    void operator()(const Datagram::Nack& n) const {
        w.u8(type_byte(Datagram::Type::nack));
        w.u8(0);
        w.be(static_cast<std::uint16_t>(n.positions.size() & 0xFFFF));
        w.be(n.frame_id);
        if (n.positions.is_raw()) {
            w.bytes(n.positions.raw_bytes());
        } else {
            for (std::size_t i = 0; i < n.positions.size(); ++i) w.be(n.positions[i]);
        }
    }
    void operator()(const Datagram::KeyframeRequest& k) const {
        w.u8(type_byte(Datagram::Type::keyframe_request));
        w.zeros(3);
        w.be(k.frame_id);
    }
    void operator()(const Datagram::Report& r) const {
        w.u8(type_byte(Datagram::Type::report));
        w.u8(r.burst_limited ? 1 : 0);
        w.be(r.hold_ms);
        w.be(r.frame_id);
        w.be(r.frame_time_ms);
        w.be(r.bytes_received);
        w.be(r.counter);
        w.be(r.viewer_time_ms);
        w.be(r.burst_bytes);
        w.be(r.burst_ms);
        w.zeros(2);
    }
    void operator()(const Datagram::Keepalive& k) const {
        w.u8(type_byte(Datagram::Type::keepalive));
        w.zeros(3);
        w.be(k.session);
    }
};

struct Sizer {
    std::size_t operator()(const Datagram::Shard& s) const { return Datagram::shard_header_size + s.data.size(); }
    std::size_t operator()(const Datagram::Heartbeat&) const { return Datagram::heartbeat_size; }
    std::size_t operator()(const Datagram::StreamPayload& s) const {
        return Datagram::stream_header_size + s.payload.size();
    }
    std::size_t operator()(const Datagram::Nack& n) const {
        return Datagram::nack_header_size + 2 * n.positions.size();
    }
    std::size_t operator()(const Datagram::KeyframeRequest&) const { return Datagram::keyframe_request_size; }
    std::size_t operator()(const Datagram::Report&) const { return Datagram::report_size; }
    std::size_t operator()(const Datagram::Keepalive&) const { return Datagram::keepalive_size; }
};

}  // namespace

std::size_t encoded_size(const Datagram& d) { return std::visit(Sizer{}, d.kind); }

Bytes encode(const Datagram& d) {
    Bytes out(encoded_size(d));
    Writer w(out.data());
    std::visit(Encoder{w}, d.kind);
    return out;
}

void encode_into(const Datagram& d, std::span<std::uint8_t> out) {
    assert(out.size() == encoded_size(d) && "the caller sized the buffer");
    Writer w(out.data());
    std::visit(Encoder{w}, d.kind);
}

std::optional<Datagram> parse(ByteView bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    switch (static_cast<Datagram::Type>(p[0])) {
        case Datagram::Type::shard: {
            if (n < Datagram::shard_header_size) return std::nullopt;
            Datagram::Shard s;
            s.keyframe = (p[1] & 1) != 0;
            s.parity = (p[1] & 2) != 0;
            s.retransmitted = (p[1] & 4) != 0;
            s.reserved = p[2];
            s.parity_count = p[3];
            s.frame_id = be::u32(p + 4);
            s.shard_index = be::u16(p + 8);
            s.data_shard_count = be::u16(p + 10);
            s.frame_length = be::u32(p + 12);
            s.capture_time_ms = be::u32(p + 16);
            s.data = ByteSlice::view_of(bytes.subspan(Datagram::shard_header_size));
            return Datagram(std::move(s));
        }
        case Datagram::Type::heartbeat: {
            if (n < Datagram::heartbeat_size) return std::nullopt;
            return Datagram(Datagram::Heartbeat{be::u32(p + 4)});
        }
        case Datagram::Type::stream_payload: {
            if (n < Datagram::stream_header_size) return std::nullopt;
            Datagram::StreamPayload s;
            s.stream = p[1];
            s.sequence = be::u16(p + 2);
            s.capture_time_ms = be::u32(p + 4);
            s.payload = ByteSlice::view_of(bytes.subspan(Datagram::stream_header_size));
            return Datagram(std::move(s));
        }
        case Datagram::Type::nack: {
            if (n < Datagram::nack_header_size) return std::nullopt;
            const std::size_t count = be::u16(p + 2);
            if (n - Datagram::nack_header_size < 2 * count) return std::nullopt;
            Datagram::Nack k;
            k.frame_id = be::u32(p + 4);
            k.positions = NackPositions::raw(bytes.subspan(Datagram::nack_header_size, 2 * count));
            return Datagram(std::move(k));
        }
        case Datagram::Type::keyframe_request: {
            if (n < Datagram::keyframe_request_size) return std::nullopt;
            return Datagram(Datagram::KeyframeRequest{be::u32(p + 4)});
        }
        case Datagram::Type::report: {
            if (n < Datagram::report_size) return std::nullopt;
            Datagram::Report r;
            r.burst_limited = (p[1] & 1) != 0;
            r.hold_ms = be::u16(p + 2);
            r.frame_id = be::u32(p + 4);
            r.frame_time_ms = be::u32(p + 8);
            r.bytes_received = be::u32(p + 12);
            r.counter = be::u32(p + 16);
            r.viewer_time_ms = be::u32(p + 20);
            r.burst_bytes = be::u32(p + 24);
            r.burst_ms = be::u16(p + 28);
            return Datagram(r);
        }
        case Datagram::Type::keepalive: {
            if (n < Datagram::keepalive_size) return std::nullopt;
            return Datagram(Datagram::Keepalive{be::u64(p + 4)});
        }
    }
    return std::nullopt;
}

}  // namespace datagram
}  // namespace orbenvaile::wire
