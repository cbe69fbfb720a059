// What the host machine keeps per control connection and per admitted viewer session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/session/control_channel.hpp"
#include "orbenvaile/session/deadline.hpp"
#include "orbenvaile/session/host_types.hpp"
#include "orbenvaile/session/keys.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/transport_types.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/control_message.hpp"

namespace orbenvaile::session {

// Where a session's datagrams go.
struct DirectRoute {
    std::string ip;
    std::uint16_t port = 0;
    bool operator==(const DirectRoute&) const = default;
};
struct RelayRoute {
    bool operator==(const RelayRoute&) const = default;
};
using DatagramRoute = std::variant<std::monostate, DirectRoute, RelayRoute>;

// What an admission decision carries to `admit`.
struct Admission {
    std::optional<std::string> guest_name{};
    std::optional<std::string> guest_secret{};
    std::optional<DeviceRecord> device{};
    bool own_device = false;
    bool invited = false;
};

struct PendingApproval {
    ApprovalRequest request;
    std::string prompt_label;
    std::string name_label;
    Admission admission;
    Deadline deadline;  // the request times out then
    bool guest = false;
};

// The account an `auth` claimed. The ID token is handed on and never kept; a version-3 password
// is kept only until its check is asked for.
struct AccountProof {
    std::string uid;
    Bytes public_key;
    bool had_id_token = false;
    crypto::SecretBytes password;
};

struct Connection {
    ControlChannel channel;
    int close_mark = 0;  // 0 none, 1 after the pending bytes, 2 at once
    Deadline auth_deadline;   // it must prove itself by then, unless admitted or asked about
    Deadline grace_deadline;  // closing after its bytes: the record goes then
    std::optional<std::uint64_t> hello_at_us;
    std::optional<std::uint64_t> session;
    std::string address;
    std::string address_group;
    std::optional<wire::Hello> hello;
    Protocol protocol = Protocol::None;
    SessionSecrets secrets;
    Bytes challenge_nonce;
    std::optional<OwnDevicesOffer> access_offer;
    std::optional<PendingApproval> pending_approval;
    std::optional<AccountProof> account;
    std::optional<AccountVerdict> verdict;
    std::optional<crypto::SecretBytes> expected_password_hash;  // while a derivation is out
    bool through_relay = false;
    bool accepted_as_browser = false;
    bool dropped = false;
    bool verifying = false;
};

// The stage of a connection, derived from its record; the control-message dispatch switches on it.
enum class Phase {
    Hello,      // accepted; its hello not read yet
    Proving,    // challenged; its auth is awaited
    Waiting,    // its proof is being checked (account, password), or nothing more is expected of it
    Asking,     // the person at this Mac is being asked about it
    Admitted,   // it has a viewer session
    Closing,    // refused, dropped or broken: nothing more is read from it
};

// What admission granted a viewer: the hello's asks, narrowed by this host's settings. The
// welcome and the viewer's information are both written from it.
struct Grants {
    bool audio = false;
    bool clipboard = false;
    bool files = false;
    bool pauses_video = false;
    bool adaptive_rate = false;
    bool control_status = false;
    bool draw = false;
    bool call = false;
    bool camera = false;
    bool system_load = false;
    std::optional<std::uint32_t> datagram_size{};  // told on ov/1 only

    // The session's datagram size: the one told, or the size every version-3 session uses.
    std::uint32_t datagram_bytes() const {
        return datagram_size.value_or(static_cast<std::uint32_t>(transport::kMaxDatagram));
    }
    bool operator==(const Grants&) const = default;
};

// A token bucket in millionths of a token.
struct TokenBucket {
    std::uint64_t rate_per_s = 0;
    std::uint64_t burst = 0;
    std::uint64_t tokens = 0;
    std::uint64_t last_us = 0;
    static TokenBucket full(std::uint64_t rate_per_s, std::uint64_t burst) {
        return {rate_per_s, burst, burst * 1'000'000, 0};
    }
    bool take(std::uint64_t cost, std::uint64_t now_us);
};

// What the frame decisions of one session remember between frames.
struct FrameState {
    std::optional<std::uint64_t> last_encoded_at;  // when a frame was last allowed to be encoded
    std::optional<std::uint64_t> last_backoff;     // when a forced keyframe was last decided
    bool rate_changed = false;                     // a new stream description since the last encode
    // Low-rate mode: set after a long spell below the low rate, left after a long spell above it.
    bool low_rate_mode = false;
    bool low_rate_applied = false;  // the current encoder session runs in low-rate mode
    std::uint32_t applied_qp = 0;
    std::optional<std::uint64_t> below_since;
    std::optional<std::uint64_t> above_since;
    std::uint64_t quiet_skipped = 0;  // frames skipped because the screen barely changed
};

struct HostViewer {
    std::uint64_t session = 0;
    std::uint64_t connection = 0;
    ViewerInfo info;
    Grants grants;
    std::optional<std::string> guest_name;
    std::optional<std::string> call_name;
    std::vector<wire::ControlMessage> queued;
    DatagramRoute route;
    bool via_relay = false;
    std::uint8_t path_kind = 0;
    bool closed = false;
    bool view_only = false;
    bool another_in_control = false;
    bool watches_load = false;
    bool camera_on = false;
    bool paused = false;
    bool resumed = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<double> quiet_below;
    std::optional<std::uint32_t> viewer_frame_cap;
    std::optional<std::uint64_t> last_input_us;
    Deadline path_deadline;  // its datagram path must be up by then
    Deadline silence;        // armed while it has a route; each datagram moves it on
    bool ov1 = false;
    bool own_device = false;
    std::optional<std::string> account_uid;
    bool guest = false;
    bool accepts_microphone = false;
    // What this Mac told the viewer: its screen shared in a call, the pointer moved here.
    bool sharing = false;
    std::optional<std::uint64_t> last_pointer_notice_us;
    FrameState frame;
    std::uint16_t camera_frame_id = 0;  // of this Mac's own camera, for this session
    // The session's datagram envelope; the link points at it, so it stays where it is.
    std::unique_ptr<DatagramSeal> seal;
    DatagramLink link;
    ShardSender sender;
    RateControl rate;
    TokenBucket audio_budget = TokenBucket::full(100, 50);
    TokenBucket camera_budget = TokenBucket::full(250'000, 300'000);
    wire::camera::Reassembler camera_reassembler;
};

}  // namespace orbenvaile::session
