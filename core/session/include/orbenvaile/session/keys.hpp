// The session key schedule: one X25519 exchange bound to the handshake transcript, the traffic
// secret, the four channel keys and the MACs and messages that prove the exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::session {

// The protocol a session speaks, carried as one byte inside the session components.
enum class Protocol : std::uint8_t {
    V3 = 0,
    Ov1 = 1,
    None = 2,  // no exchange has happened yet
};

// The hello's `version` number for each protocol.
constexpr std::uint32_t kVersionOv1 = 0x6F760001;
constexpr std::uint32_t kVersionV3 = 3;
constexpr std::uint32_t hello_version(Protocol p) { return p == Protocol::Ov1 ? kVersionOv1 : kVersionV3; }
std::optional<Protocol> protocol_for_version(std::int64_t version);

enum class Channel : std::uint8_t { Control, Datagrams };
enum class Side : std::uint8_t { Host, Viewer };

// The labels mixed into each derivation. Both ends must use the same bytes; the two protocols differ.
struct Labels {
    std::string_view transcript;
    std::string_view traffic;
    std::string_view control_from_host;
    std::string_view control_from_viewer;
    std::string_view datagrams_from_host;
    std::string_view datagrams_from_viewer;
    std::string_view host_confirmation;
    std::string_view code_proof_from_host;
    std::string_view code_proof_from_viewer;
    std::string_view device;
};

// The four channel labels share one prefix, then "<channel> from <side>".
inline constexpr Labels kLabelsOv1{
    .transcript = "orbenvaile ov/1 handshake",
    .traffic = "orbenvaile ov/1 traffic",
    .control_from_host = "orbenvaile ov/1 control from host",
    .control_from_viewer = "orbenvaile ov/1 control from viewer",
    .datagrams_from_host = "orbenvaile ov/1 datagrams from host",
    .datagrams_from_viewer = "orbenvaile ov/1 datagrams from viewer",
    .host_confirmation = "orbenvaile ov/1 host's confirmation",
    .code_proof_from_host = "orbenvaile ov/1 code from host",
    .code_proof_from_viewer = "orbenvaile ov/1 code from viewer",
    .device = "orbenvaile ov/1 device",
};

inline constexpr Labels kLabelsV3{
    .transcript = "orbenv/3 session handshake",
    .traffic = "orbv3 traffic key",
    .control_from_host = "orbenv/3 control from host",
    .control_from_viewer = "orbenv/3 control from viewer",
    .datagrams_from_host = "orbenv/3 datagrams from host",
    .datagrams_from_viewer = "orbenv/3 datagrams from viewer",
    .host_confirmation = "orbenv/3 confirmation by host",
    .code_proof_from_host = "orbenv/3 code proof: host",
    .code_proof_from_viewer = "orbenv/3 code proof: viewer",
    .device = "orbv3 device sig",
};

// Labels of a protocol that has keys (V3 or Ov1).
const Labels& labels(Protocol p);
std::string_view channel_label(Protocol p, Channel channel, Side sender);

// A fresh X25519 share: one per connection attempt (viewer) or accepted hello (host).
// The secret is wiped when the share is dropped.
struct EphemeralShare {
    Protocol protocol = Protocol::None;
    crypto::Secret<32> secret;
    crypto::Hash32 public_share{};

    // Draws the secret from the system random source (a failure there is fatal).
    static EphemeralShare generate(Protocol protocol);
    // A share from a given secret, for callers that inject their randomness.
    static EphemeralShare from_secret(Protocol protocol, const crypto::Secret<32>& secret);
};

// What the exchange leaves for the life of a session. The secret half is wiped when dropped.
struct SessionSecrets {
    Protocol protocol = Protocol::None;
    crypto::Secret<32> traffic_secret;
    crypto::Hash32 transcript_hash{};

    bool has_keys() const { return protocol != Protocol::None; }
};

// The hello's fields the transcript uses. `json` is the hello's payload object as the canonical
// writer encodes it from the parsed message, so both ends produce the same bytes.
struct TranscriptHello {
    std::string_view json;
    std::int64_t version = 0;  // as the hello carries it: a value past 32 bits is no protocol's
    ByteView nonce;
    std::optional<ByteView> key_share;
};

// The bytes the host signs and both ends hash: label, hello, challenge nonce, host key share and
// host key, each behind its u32 big-endian length. Nothing when a field has the wrong size or the
// hello's version is not the protocol's.
std::optional<Bytes> handshake_transcript(Protocol protocol, const TranscriptHello& hello,
                                          ByteView challenge_nonce, ByteView host_key_share, ByteView host_key);

// Nothing when the peer's share is not 32 bytes or the exchange gives all zeros.
std::optional<SessionSecrets> traffic_secret(const EphemeralShare& own, ByteView peer_share, ByteView transcript);

// HKDF over the traffic secret with salt host nonce || viewer nonce (the host's always first).
crypto::Secret<32> channel_key(Protocol protocol, const crypto::Secret<32>& traffic_secret, ByteView host_nonce,
                               ByteView viewer_nonce, Channel channel, Side sender);

// The host's MAC over the transcript hash, keyed with the traffic secret.
crypto::Hash32 host_confirmation(const SessionSecrets& secrets);

// The guest-code MAC of one side, keyed with the code exactly as held (any length).
crypto::Hash32 code_proof(const SessionSecrets& secrets, ByteView code, Side producer);

// What a device signs for an account proof: label, transcript hash, SHA-256 of the uid, public key.
Bytes device_message(const SessionSecrets& secrets, std::string_view uid, ByteView device_public_key);

// How the viewer names a pinned host to the relay: a 32-byte key as is, anything else hashed.
crypto::Hash32 host_key_id(ByteView pinned_host_key);

}  // namespace orbenvaile::session
