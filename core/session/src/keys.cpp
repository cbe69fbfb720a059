#include "orbenvaile/session/keys.hpp"

#include <cassert>

namespace orbenvaile::session {
namespace {

using crypto::Hash32;
using crypto::Secret;

// ---- The labels' shape, checked at compile time ----

constexpr bool same_prefix(std::string_view a, std::string_view b, std::size_t n) {
    return a.size() >= n && b.size() >= n && a.substr(0, n) == b.substr(0, n);
}

// The channel labels of one protocol: a shared prefix, then "<channel> from <side>" and nothing else.
constexpr bool channel_labels_ok(const Labels& l, std::size_t prefix) {
    const std::string_view p = l.control_from_host.substr(0, prefix);
    return same_prefix(l.control_from_host, l.control_from_viewer, prefix) &&
           same_prefix(l.control_from_host, l.datagrams_from_host, prefix) &&
           same_prefix(l.control_from_host, l.datagrams_from_viewer, prefix) &&
           l.control_from_host.substr(prefix) == "control from host" &&
           l.control_from_viewer.substr(prefix) == "control from viewer" &&
           l.datagrams_from_host.substr(prefix) == "datagrams from host" &&
           l.datagrams_from_viewer.substr(prefix) == "datagrams from viewer" && p.size() == prefix;
}

// The two code-proof labels differ only in their last word, the side that makes the proof.
constexpr bool code_labels_ok(const Labels& l) {
    const std::string_view h = l.code_proof_from_host;
    const std::string_view v = l.code_proof_from_viewer;
    const std::size_t hs = h.rfind(' ');
    const std::size_t vs = v.rfind(' ');
    return hs != std::string_view::npos && hs == vs && h.substr(0, hs) == v.substr(0, vs) &&
           h.substr(hs + 1) == "host" && v.substr(vs + 1) == "viewer";
}

constexpr bool lengths_are(const Labels& l, std::size_t transcript, std::size_t traffic, std::size_t ch, std::size_t cv,
                           std::size_t dh, std::size_t dv, std::size_t confirm, std::size_t ph, std::size_t pv,
                           std::size_t device) {
    return l.transcript.size() == transcript && l.traffic.size() == traffic && l.control_from_host.size() == ch &&
           l.control_from_viewer.size() == cv && l.datagrams_from_host.size() == dh &&
           l.datagrams_from_viewer.size() == dv && l.host_confirmation.size() == confirm &&
           l.code_proof_from_host.size() == ph && l.code_proof_from_viewer.size() == pv && l.device.size() == device;
}

constexpr bool all_differ(const Labels& a, const Labels& b) {
    return a.transcript != b.transcript && a.traffic != b.traffic && a.control_from_host != b.control_from_host &&
           a.control_from_viewer != b.control_from_viewer && a.datagrams_from_host != b.datagrams_from_host &&
           a.datagrams_from_viewer != b.datagrams_from_viewer && a.host_confirmation != b.host_confirmation &&
           a.code_proof_from_host != b.code_proof_from_host && a.code_proof_from_viewer != b.code_proof_from_viewer &&
           a.device != b.device;
}

static_assert(lengths_are(kLabelsOv1, 25, 23, 33, 35, 35, 37, 35, 30, 32, 22));
static_assert(lengths_are(kLabelsV3, 26, 17, 26, 28, 28, 30, 29, 25, 27, 16));
static_assert(channel_labels_ok(kLabelsOv1, 16));
static_assert(channel_labels_ok(kLabelsV3, 9));
static_assert(code_labels_ok(kLabelsOv1));
static_assert(code_labels_ok(kLabelsV3));
static_assert(all_differ(kLabelsOv1, kLabelsV3));

void append_field(Bytes& out, ByteView field) {
    be::append<std::uint32_t>(out, static_cast<std::uint32_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

std::optional<Protocol> protocol_for_version(std::int64_t version) {
    if (version == kVersionOv1) return Protocol::Ov1;
    if (version == kVersionV3) return Protocol::V3;
    return std::nullopt;
}

const Labels& labels(Protocol p) {
    assert(p != Protocol::None && "labels of a session without keys");
    return p == Protocol::Ov1 ? kLabelsOv1 : kLabelsV3;
}

std::string_view channel_label(Protocol p, Channel channel, Side sender) {
    const Labels& l = labels(p);
    if (channel == Channel::Control) return sender == Side::Host ? l.control_from_host : l.control_from_viewer;
    return sender == Side::Host ? l.datagrams_from_host : l.datagrams_from_viewer;
}

EphemeralShare EphemeralShare::generate(Protocol protocol) {
    Secret<32> secret;
    crypto::random_bytes(secret.span());
    return from_secret(protocol, secret);
}

EphemeralShare EphemeralShare::from_secret(Protocol protocol, const Secret<32>& secret) {
    EphemeralShare share;
    share.protocol = protocol;
    share.secret = secret;
    share.public_share = crypto::x25519_public(secret);
    return share;
}

std::optional<Bytes> handshake_transcript(Protocol protocol, const TranscriptHello& hello, ByteView challenge_nonce,
                                          ByteView host_key_share, ByteView host_key) {
    if (protocol == Protocol::None || hello.version != hello_version(protocol)) return std::nullopt;
    if (challenge_nonce.size() != 32 || hello.nonce.size() != 32 || !hello.key_share || hello.key_share->size() != 32 ||
        host_key_share.size() != 32 || host_key.size() != 65)
        return std::nullopt;
    const std::string_view label = labels(protocol).transcript;
    Bytes out;
    out.reserve(5 * 4 + label.size() + hello.json.size() + 32 + 32 + 65);
    append_field(out, as_bytes(label));
    append_field(out, as_bytes(hello.json));
    append_field(out, challenge_nonce);
    append_field(out, host_key_share);
    append_field(out, host_key);
    return out;
}

std::optional<SessionSecrets> traffic_secret(const EphemeralShare& own, ByteView peer_share, ByteView transcript) {
    if (own.protocol == Protocol::None) return std::nullopt;
    // The shared value lives in a Secret and is wiped when it goes out of scope.
    std::optional<Secret<32>> shared = crypto::x25519(own.secret, peer_share);
    if (!shared) return std::nullopt;
    SessionSecrets s;
    s.protocol = own.protocol;
    s.transcript_hash = crypto::sha256(transcript);
    s.traffic_secret = crypto::hkdf_sha256_32(s.transcript_hash, shared->view(), as_bytes(labels(own.protocol).traffic));
    return s;
}

Secret<32> channel_key(Protocol protocol, const Secret<32>& traffic_secret, ByteView host_nonce, ByteView viewer_nonce,
                       Channel channel, Side sender) {
    Bytes salt;
    salt.reserve(host_nonce.size() + viewer_nonce.size());
    salt.insert(salt.end(), host_nonce.begin(), host_nonce.end());
    salt.insert(salt.end(), viewer_nonce.begin(), viewer_nonce.end());
    return crypto::hkdf_sha256_32(salt, traffic_secret.view(), as_bytes(channel_label(protocol, channel, sender)));
}

Hash32 host_confirmation(const SessionSecrets& secrets) {
    return crypto::hmac_sha256(secrets.traffic_secret.view(),
                               {as_bytes(labels(secrets.protocol).host_confirmation), secrets.transcript_hash});
}

Hash32 code_proof(const SessionSecrets& secrets, ByteView code, Side producer) {
    const Labels& l = labels(secrets.protocol);
    const std::string_view label = producer == Side::Host ? l.code_proof_from_host : l.code_proof_from_viewer;
    return crypto::hmac_sha256(code, {as_bytes(label), secrets.transcript_hash});
}

Bytes device_message(const SessionSecrets& secrets, std::string_view uid, ByteView device_public_key) {
    const std::string_view label = labels(secrets.protocol).device;
    const Hash32 uid_hash = crypto::sha256(as_bytes(uid));
    Bytes out;
    out.reserve(label.size() + 32 + 32 + device_public_key.size());
    out.insert(out.end(), label.begin(), label.end());
    out.insert(out.end(), secrets.transcript_hash.begin(), secrets.transcript_hash.end());
    out.insert(out.end(), uid_hash.begin(), uid_hash.end());
    out.insert(out.end(), device_public_key.begin(), device_public_key.end());
    return out;
}

Hash32 host_key_id(ByteView pinned_host_key) {
    if (pinned_host_key.size() == 32) {
        Hash32 id;
        std::copy(pinned_host_key.begin(), pinned_host_key.end(), id.begin());
        return id;
    }
    return crypto::sha256(pinned_host_key);
}

}  // namespace orbenvaile::session
