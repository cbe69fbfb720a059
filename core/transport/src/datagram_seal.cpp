#include "orbenvaile/transport/datagram_seal.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace orbenvaile::transport {
namespace {

constexpr std::size_t kCounterAt = kDatagramHeader;
constexpr std::size_t kBodyAt = kDatagramHeader + 8;
// No UDP datagram is larger, so opening never has to grow its buffer.
constexpr std::size_t kLargestPlaintext = 65535 - kSealOverhead;

std::array<std::uint8_t, 12> datagram_nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> n{};
    be::store<std::uint64_t>(n.data() + 4, counter);
    return n;
}

std::array<std::uint8_t, kDatagramHeader> make_header(PacketClass cls, std::uint64_t session, Direction dir) {
    std::array<std::uint8_t, kDatagramHeader> h{};
    h[0] = static_cast<std::uint8_t>(cls);
    be::store<std::uint64_t>(h.data() + 1, session);
    h[9] = static_cast<std::uint8_t>(dir);
    return h;
}

// Total size of a MAC-only packet by class; 0 for any other class.
std::size_t path_packet_size(std::uint8_t cls) {
    switch (static_cast<PacketClass>(cls)) {
        case PacketClass::PathProbe: return kBodyAt + kPathMac;
        case PacketClass::RelayBind: return kBodyAt + kRelayTicket + kPathMac;
        case PacketClass::RelayRefresh: return kBodyAt + kRefreshValue + kPathMac;
        default: return 0;
    }
}

}  // namespace

DatagramSeal::DatagramSeal(const crypto::Secret<32>& send_key, const crypto::Secret<32>& receive_key,
                           std::uint64_t session_id, Direction own, PathAuth path_auth)
    : path_auth_(std::move(path_auth)),
      send_key_(send_key),
      receive_key_(receive_key),
      send_header_(make_header(PacketClass::Sealed, session_id, own)),
      receive_header_(make_header(PacketClass::Sealed, session_id,
                                  own == Direction::FromHost ? Direction::FromViewer : Direction::FromHost)) {
    opened_.reserve(kLargestPlaintext);
}

Bytes DatagramSeal::seal(ByteView plaintext) {
    ++send_counter_;
    Bytes out(plaintext.size() + kSealOverhead);
    std::memcpy(out.data(), send_header_.data(), kDatagramHeader);
    be::store<std::uint64_t>(out.data() + kCounterAt, send_counter_);
    const auto nonce = datagram_nonce(send_counter_);
    crypto::chacha20poly1305_seal_into(send_key_.view(), nonce, send_header_, plaintext,
                                       std::span(out).subspan(kBodyAt));
    return out;
}

void DatagramSeal::seal_in_place(std::span<std::uint8_t> datagram) {
    assert(datagram.size() >= kSealOverhead && "room for the header, counter and tag");
    ++send_counter_;
    std::memcpy(datagram.data(), send_header_.data(), kDatagramHeader);
    be::store<std::uint64_t>(datagram.data() + kCounterAt, send_counter_);
    const auto nonce = datagram_nonce(send_counter_);
    const auto body = datagram.subspan(kBodyAt);
    crypto::chacha20poly1305_seal_into(send_key_.view(), nonce, send_header_, body.first(body.size() - crypto::kAeadTag),
                                       body);
}

bool DatagramSeal::seen(std::uint64_t c) const {
    return (window_[(c / 64) % window_.size()] >> (c % 64)) & 1u;
}

void DatagramSeal::accept(std::uint64_t c) {
    if (c > highest_) {
        if (c - highest_ >= kReplayWindow) {
            window_.fill(0);
        } else {
            // Forget the counters skipped over: whole words where possible, single bits at the ends.
            for (std::uint64_t i = highest_ + 1; i < c;) {
                std::uint64_t& word = window_[(i / 64) % window_.size()];
                if (i % 64 == 0 && c - i >= 64) {
                    word = 0;
                    i += 64;
                } else {
                    word &= ~(std::uint64_t{1} << (i % 64));
                    ++i;
                }
            }
        }
        highest_ = c;
    }
    window_[(c / 64) % window_.size()] |= std::uint64_t{1} << (c % 64);
}

std::optional<std::uint64_t> DatagramSeal::check(ByteView packet, OpenResult& answer) const {
    answer = {};
    if (packet.size() <= 9) return std::nullopt;
    if (packet.size() == kDatagramHeader) {
        // The relay's bare acknowledgement names this side's own direction.
        if (packet[0] == static_cast<std::uint8_t>(PacketClass::BareAck) &&
            std::equal(packet.begin() + 1, packet.end(), send_header_.begin() + 1))
            answer = {OpenKind::Bare, {}};
        return std::nullopt;
    }
    if (packet.size() < kSealOverhead) return std::nullopt;
    if (!std::equal(receive_header_.begin(), receive_header_.end(), packet.begin())) return std::nullopt;
    const std::uint64_t c = be::u64(packet.data() + kCounterAt);
    if (c == 0) return std::nullopt;
    if (c <= highest_ && (highest_ - c >= kReplayWindow || seen(c))) return std::nullopt;
    return c;
}

OpenResult DatagramSeal::open(ByteView packet) {
    OpenResult answer;
    const auto c = check(packet, answer);
    if (!c) return answer;
    const std::size_t len = packet.size() - kSealOverhead;
    opened_.resize(len);  // within the reserved capacity for any real datagram
    const auto nonce = datagram_nonce(*c);
    if (!crypto::chacha20poly1305_open_into(receive_key_.view(), nonce, packet.first(kDatagramHeader),
                                            packet.subspan(kBodyAt), opened_))
        return {};
    accept(*c);
    return {OpenKind::Opened, opened_};
}

OpenResult DatagramSeal::open_in_place(std::span<std::uint8_t> packet) {
    OpenResult answer;
    const auto c = check(packet, answer);
    if (!c) return answer;
    const auto plaintext = packet.subspan(kBodyAt, packet.size() - kSealOverhead);
    const auto nonce = datagram_nonce(*c);
    // The tag is checked before anything is written, so a forged packet stays as it came.
    if (!crypto::chacha20poly1305_open_into(receive_key_.view(), nonce, ByteView(packet).first(kDatagramHeader),
                                            ByteView(packet).subspan(kBodyAt), plaintext))
        return {};
    accept(*c);
    return {OpenKind::Opened, plaintext};
}

std::optional<Bytes> DatagramSeal::path_packet(std::uint64_t now_ms) {
    if (std::holds_alternative<std::monostate>(path_auth_)) return std::nullopt;
    probe_counter_ = std::max(probe_counter_ + 1, now_ms);
    Bytes out(send_header_.begin(), send_header_.end());
    be::append<std::uint64_t>(out, probe_counter_);
    ByteView key;
    if (const auto* probe = std::get_if<ProbeAuth>(&path_auth_)) {
        out[0] = static_cast<std::uint8_t>(PacketClass::PathProbe);
        key = probe->key.view();
    } else if (const auto* bind = std::get_if<RelayBindAuth>(&path_auth_)) {
        out[0] = static_cast<std::uint8_t>(PacketClass::RelayBind);
        out.insert(out.end(), bind->ticket.begin(), bind->ticket.end());
        key = bind->bind_key.view();
    } else {
        const auto& refresh = std::get<RelayRefreshAuth>(path_auth_);
        out[0] = static_cast<std::uint8_t>(PacketClass::RelayRefresh);
        out.insert(out.end(), refresh.value.begin(), refresh.value.end());
        key = refresh.key.view();
    }
    const crypto::Hash32 mac = crypto::hmac_sha256(key, {out});
    out.insert(out.end(), mac.begin(), mac.begin() + kPathMac);
    return out;
}

bool path_packet_valid(ByteView packet, ByteView key) {
    if (packet.empty()) return false;
    const std::size_t size = path_packet_size(packet[0]);
    if (size == 0 || packet.size() != size) return false;
    const ByteView body = packet.first(size - kPathMac);
    const crypto::Hash32 mac = crypto::hmac_sha256(key, {body});
    return crypto::equal_ct(ByteView(mac).first(kPathMac), packet.subspan(size - kPathMac));
}

}  // namespace orbenvaile::transport
