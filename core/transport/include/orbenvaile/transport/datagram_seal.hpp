// The per-session envelope of datagrams: sealing bound to session and direction, opening through
// a replay window, the relay's bare acknowledgement, and the MAC-only path packets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::transport {

// Packet classes (the first header byte).
enum class PacketClass : std::uint8_t {
    PathProbe = 1,
    Sealed = 2,
    BareAck = 3,
    RelayBind = 4,
    RelayRefresh = 5,
};

// Who sent a packet (the last header byte).
enum class Direction : std::uint8_t { FromHost = 0, FromViewer = 1 };

constexpr std::size_t kDatagramHeader = 10;
constexpr std::size_t kSealOverhead = kDatagramHeader + 8 + crypto::kAeadTag;  // 34
// Where the plaintext of a sealed datagram starts: after the header and the counter.
constexpr std::size_t kSealHeadroom = kDatagramHeader + 8;
// The sealed datagram sizes a session may agree on; its plain datagrams are kSealOverhead smaller.
constexpr std::size_t kMinDatagram = 576;
constexpr std::size_t kMaxDatagram = 1200;
constexpr std::size_t kPathMac = 16;
constexpr std::size_t kRelayTicket = 68;
constexpr std::size_t kRefreshValue = 32;
constexpr std::size_t kReplayWindow = 1024;

// Key material for the MAC-only packets of one side.
struct ProbeAuth {
    crypto::SecretBytes key;
};
struct RelayBindAuth {
    std::array<std::uint8_t, kRelayTicket> ticket{};
    crypto::SecretBytes bind_key;
};
struct RelayRefreshAuth {
    crypto::SecretBytes key;
    std::array<std::uint8_t, kRefreshValue> value{};
};
using PathAuth = std::variant<std::monostate, ProbeAuth, RelayBindAuth, RelayRefreshAuth>;

enum class OpenKind : std::uint8_t { Opened, Bare, Rejected };
struct OpenResult {
    OpenKind kind = OpenKind::Rejected;
    // For Opened: the plaintext, held by the seal and valid until its next `open`.
    ByteView plaintext;
};

class DatagramSeal {
public:
    // `own` is this side's direction: the host seals with FromHost and opens FromViewer.
    DatagramSeal(const crypto::Secret<32>& send_key, const crypto::Secret<32>& receive_key, std::uint64_t session_id,
                 Direction own, PathAuth path_auth = {});

    // header || counter || ciphertext || tag; 34 bytes longer than the plaintext.
    Bytes seal(ByteView plaintext);

    // The same where the datagram lies: `datagram` holds kSealHeadroom bytes of room, the
    // plaintext, then kAeadTag bytes of room. Writes the header and counter in front, encrypts
    // the plaintext over itself and writes the tag behind. Allocates nothing.
    void seal_in_place(std::span<std::uint8_t> datagram);

    // Checks length, header, counter and the replay window before it opens anything; the window
    // changes only after the tag verifies. Does not allocate.
    OpenResult open(ByteView packet);

    // The same, decrypting over the ciphertext in `packet`: the plaintext is a view into it. A
    // packet that does not open is left as it was.
    OpenResult open_in_place(std::span<std::uint8_t> packet);

    // The next MAC-only packet, or nothing when this side has no path authentication. `now_ms` is
    // the wall clock in Unix milliseconds; the counter never goes back.
    std::optional<Bytes> path_packet(std::uint64_t now_ms);

    void set_path_auth(PathAuth auth) { path_auth_ = std::move(auth); }
    const PathAuth& path_auth() const { return path_auth_; }
    std::uint64_t send_counter() const { return send_counter_; }
    std::uint64_t highest() const { return highest_; }
    const std::array<std::uint8_t, kDatagramHeader>& send_header() const { return send_header_; }
    const std::array<std::uint8_t, kDatagramHeader>& receive_header() const { return receive_header_; }

private:
    // The counter of a sealed packet that may be opened, or the bare answer, or a rejection.
    std::optional<std::uint64_t> check(ByteView packet, OpenResult& answer) const;
    bool seen(std::uint64_t c) const;
    void accept(std::uint64_t c);

    PathAuth path_auth_;
    crypto::Secret<32> send_key_;
    crypto::Secret<32> receive_key_;
    std::uint64_t send_counter_ = 0;
    std::uint64_t probe_counter_ = 0;
    std::array<std::uint64_t, kReplayWindow / 64> window_{};
    std::uint64_t highest_ = 0;
    std::array<std::uint8_t, kDatagramHeader> send_header_{};
    std::array<std::uint8_t, kDatagramHeader> receive_header_{};
    Bytes opened_;  // plaintext of the last packet opened; capacity reserved up front
};

// Checks a MAC-only packet of class 1, 4 or 5 (its size for the class and its truncated HMAC) under
// `key`: what a relay or a peer does with the packets `path_packet` makes.
bool path_packet_valid(ByteView packet, ByteView key);

}  // namespace orbenvaile::transport
