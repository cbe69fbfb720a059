// The host side of the session protocol as a state machine without input or output: the engine
// feeds it accepted connections, bytes read, opened datagrams, timer steps and the application's
// answers together with the engine clock, and drains the queued `HostOutput` items after every
// step. Every public step ends with `flush`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/session/control_channel.hpp"
#include "orbenvaile/session/host_approvals.hpp"
#include "orbenvaile/session/host_limits.hpp"
#include "orbenvaile/session/host_types.hpp"
#include "orbenvaile/session/keys.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/relay.hpp"
#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/control_message.hpp"

namespace orbenvaile::session {

struct AudioConfig {
    std::string codec = "opus";
    std::int64_t sample_rate = 48000;
    std::int64_t frame_ms = 20;
};

struct HostConfig {
    std::vector<RelayEndpoint> relays;
    std::optional<AudioConfig> audio;
    std::optional<std::string> build;
    std::uint64_t started_at_ms = 0;
    std::uint32_t max_viewers = 3;
    std::uint64_t approval_timeout_us = 30'000'000;
    std::uint64_t path_timeout_us = 10'000'000;
    std::uint64_t password_retry_us = 2'000'000;
    std::uint16_t udp_port = 0;
    bool takes_files = false;
    bool follows_viewer_relay = false;
    bool sends_load = false;
    bool camera = false;
    bool calls_only = false;
    transport::sender::RateSettings rate;  // copied into each viewer at admission
};

// This Mac's key: the 65-byte public key and a signing call (raw r || s over SHA-256).
struct HostSigner {
    std::array<std::uint8_t, 65> public_key{};
    std::function<Result<std::array<std::uint8_t, 64>, std::string>(ByteView message)> sign;
};

// Fills the span from a random source; injected so that tests can fix it.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// The relay this host is registered at.
struct RegisteredRelay {
    std::string host;
    std::uint16_t port = 0;
    crypto::Secret<32> notice_key;
    crypto::Hash32 own_key_hash{};
};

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

// The outputs 0 to 23 are the listener's events of the same name (file chunks excepted); the
// rest are requests the engine's output step carries out.
namespace out {
using Log = model::HostEvent::Log;
using ApprovalRequested = model::HostEvent::ApprovalRequested;
using ApprovalResolved = model::HostEvent::ApprovalResolved;
using VerifyAccount = model::HostEvent::VerifyAccount;
using RegisterDevice = model::HostEvent::RegisterDevice;
using MissedCall = model::HostEvent::MissedCall;
using InvitationUsed = model::HostEvent::InvitationUsed;
using ViewerReady = model::HostEvent::ViewerReady;
using ViewerClosed = model::HostEvent::ViewerClosed;
using Input = model::HostEvent::Input;
using Clipboard = model::HostEvent::Clipboard;
using Resize = model::HostEvent::Resize;
using AudioState = model::HostEvent::AudioState;
using Audio = model::HostEvent::Audio;
using CameraFrame = model::HostEvent::CameraFrame;
using CameraState = model::HostEvent::CameraState;
using Share = model::HostEvent::Share;
using Draw = model::HostEvent::Draw;
struct FileChunk { std::uint64_t session; wire::FileChunk chunk; };
using Codecs = model::HostEvent::Codecs;
using CallAdd = model::HostEvent::CallAdd;
using VideoPaused = model::HostEvent::VideoPaused;
using WatchLoad = model::HostEvent::WatchLoad;
using Curtain = model::HostEvent::Curtain;
struct WriteControl { std::uint64_t connection; Bytes bytes; };
struct CloseConnection { std::uint64_t connection; bool now; };
struct SendDatagram { Bytes bytes; DatagramRoute route; };
struct RelayBind { Bytes relay_host; std::uint16_t relay_port; std::uint64_t session; };
struct ReleaseRoute { std::uint64_t session; };
// The version-3 own-devices password check: Argon2id of `password` with the record's salt and
// cost, run by the engine away from its lock; the result comes back via `password_derived`.
struct DerivePassword {
    std::uint64_t connection;
    crypto::SecretBytes password;
    Bytes salt;
    password::Cost cost;
};
}  // namespace out

using HostOutput =
    std::variant<out::Log, out::ApprovalRequested, out::ApprovalResolved, out::VerifyAccount, out::RegisterDevice,
                 out::MissedCall, out::InvitationUsed, out::ViewerReady, out::ViewerClosed, out::Input,
                 out::Clipboard, out::Resize, out::AudioState, out::Audio, out::CameraFrame, out::CameraState,
                 out::Share, out::Draw, out::FileChunk, out::Codecs, out::CallAdd, out::VideoPaused,
                 out::WatchLoad, out::Curtain, out::WriteControl, out::CloseConnection, out::SendDatagram,
                 out::RelayBind, out::ReleaseRoute, out::DerivePassword>;

// What an admission decision carries to `admit`.
struct Admission {
    std::optional<std::string> guest_name;
    std::optional<std::string> guest_secret;
    std::optional<DeviceRecord> device;
    bool own_device = false;
    bool invited = false;
};

struct PendingApproval {
    ApprovalRequest request;
    std::string prompt_label;
    std::string name_label;
    Admission admission;
    std::uint64_t deadline_us = 0;
    bool guest = false;
    std::optional<ApprovalOutcome> outcome;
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
    std::optional<std::uint64_t> close_deadline_us;
    std::optional<std::uint64_t> auth_deadline_us;
    std::optional<std::uint64_t> grace_deadline_us;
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

struct HostViewer {
    std::uint64_t session = 0;
    std::uint64_t connection = 0;
    ViewerInfo info;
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
    std::optional<std::uint64_t> path_deadline_us;
    std::uint64_t last_heard_us = 0;
    bool ov1 = false;
    bool own_device = false;
    std::optional<std::string> account_uid;
    bool call = false;
    bool guest = false;
    bool accepts_microphone = false;
    // Capabilities, as granted at admission.
    bool audio = false;
    bool clipboard = false;
    bool pauses_video = false;
    bool files = false;
    bool adaptive_rate = false;
    bool control_status = false;
    bool draw = false;
    bool camera = false;
    std::uint32_t datagram_size = 1200;
    // The session's datagram envelope; the link points at it, so it stays where it is.
    std::unique_ptr<transport::DatagramSeal> seal;
    transport::DatagramLink link;
    transport::sender::ShardSender sender;
    transport::sender::RateControl rate;
    TokenBucket audio_budget = TokenBucket::full(100, 50);
    TokenBucket camera_budget = TokenBucket::full(250'000, 300'000);
    wire::camera::Reassembler camera_reassembler;
};

// Where a new control connection came from.
struct ConnectionOrigin {
    bool through_relay = false;
    std::string relay_viewer_address;  // as the relay's notice gave it
    Bytes join_request;                // written first on a relay connection
    bool browser = false;              // the notice's flag
};

class HostMachine {
public:
    HostMachine(HostConfig config, HostSigner signer, RandomSource random = {});

    // ---- Settings the engine's operations change ----
    void set_can_prompt(bool can_prompt) { can_prompt_ = can_prompt; }
    void set_policy(const HostPolicy& policy);
    void set_do_not_disturb(bool on) { do_not_disturb_ = on; }
    void set_clipboard_sharing(ClipboardSharing sharing) { clipboard_sharing_ = sharing; }
    void set_guest_code(std::optional<std::string> code) { guest_code_ = std::move(code); }
    void set_invitations(std::vector<Bytes> invitations) { invitations_ = std::move(invitations); }
    void set_displays(std::vector<wire::DisplayInfo> displays) { displays_ = std::move(displays); }
    // The old record's hash is wiped as the new one takes its place.
    void set_password_record(std::optional<password::Record> record) { password_record_ = std::move(record); }
    void set_registered_relay(std::optional<RegisteredRelay> relay) { registered_relay_ = std::move(relay); }
    // Stores the device id in its canonical lower-case hex form; false when it is no key id.
    bool revoke_device(std::string_view device_id);

    // ---- Steps ----
    void accept_connection(std::uint64_t id, std::string_view peer_address, const ConnectionOrigin& origin,
                           std::uint64_t now_us);
    void on_control_message(std::uint64_t connection, ByteView bytes, std::uint64_t now_us);
    void connection_closed(std::uint64_t connection, std::string_view reason, std::uint64_t now_us);
    void finish_account_check(std::uint64_t connection, const std::variant<AccountVerdict, AccountRefusal>& result,
                              std::uint64_t now_us);
    // The engine's answer to `DerivePassword`: the 32-byte hash, or nothing when it failed.
    void password_derived(std::uint64_t connection, std::optional<crypto::SecretBytes> hash, std::uint64_t now_us);
    void finish_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control, std::uint64_t now_us);
    void close_viewer(std::uint64_t session, std::string_view reason, std::uint64_t now_us);
    // The engine's timer step: grace, approval and authentication deadlines, then the viewers'
    // video-path and silence deadlines.
    void on_timer(std::uint64_t now_us);
    // The first datagram of a session opened: the application is told the viewer is ready.
    void path_up(std::uint64_t session, std::string_view log_line, std::uint64_t now_us);
    // One opened datagram of a session.
    void on_viewer_datagram(std::uint64_t session, ByteView plain, std::uint64_t now_us);
    // Which sound goes to or from a viewer; whether this Mac takes its microphone.
    void set_audio(std::uint64_t session, const wire::AudioState& state, std::uint64_t now_us);
    // The engine learned a session's direct address from its first opened datagram.
    void set_direct_route(std::uint64_t session, DirectRoute route, std::uint64_t now_us);
    // Mutable access for the engine's datagram steps (opening with the session's seal).
    HostViewer* viewer_mut(std::uint64_t session) { return find_viewer(session); }
    // A received file ended: queues the `fileAck` and returns the event for the listener
    // (FileReceived when it was saved, FileFailed for an error other than "cancelled").
    std::optional<model::HostEvent> finish_file(std::uint64_t session, const wire::FileAck& ack,
                                                std::optional<std::string> saved_path, std::uint64_t now_us);
    void flush(std::uint64_t now_us);
    // The earliest of the machine's own deadlines (grace, approval, authentication, video path,
    // silence, sender), for the engine's wait; nothing when none is set.
    std::optional<std::uint64_t> next_deadline() const;

    // ---- What the owner drains and reads ----
    std::deque<HostOutput> take_outputs();
    // The listener's event for an output of kinds 0 to 23 other than FileChunk; nothing for the rest.
    static std::optional<model::HostEvent> as_event(HostOutput output);
    const std::deque<HostOutput>& outputs() const { return outputs_; }
    const Connection* connection(std::uint64_t id) const;
    const HostViewer* viewer(std::uint64_t session) const;
    std::size_t viewer_count() const { return viewers_.size(); }
    const std::vector<std::uint64_t>& unauthenticated() const { return unauthenticated_; }
    bool asking() const { return asking_; }
    const std::set<std::string>& revoked_devices() const { return revoked_devices_; }
    const std::vector<Bytes>& invitations() const { return invitations_; }
    const std::deque<std::uint64_t>& answered_elsewhere() const { return answered_elsewhere_; }
    const HostConfig& config() const { return config_; }

    // Shared steps, used by the engine's operations too.
    void log(std::string text);
    void log_once_per_address(const std::string& key, std::string line);
    void send_failure(std::uint64_t connection, std::string_view text, std::string_view reason, std::uint64_t now_us);
    void drop_connection(std::uint64_t connection, std::string_view reason, std::uint64_t now_us);

private:
    void push(HostOutput item) { outputs_.push_back(std::move(item)); }
    Connection* find(std::uint64_t id);
    HostViewer* find_viewer(std::uint64_t session);
    void send_now(Connection& c, const wire::ControlMessage& message);
    void protocol_fault(std::uint64_t connection, std::string_view reason, std::uint64_t now_us);
    void end_session(std::uint64_t session, std::string_view reason);
    void announce_camera_state(std::uint64_t session, bool on);
    void refuse_viewer_limit(std::uint64_t connection, std::uint64_t now_us);
    bool is_browser(const Connection& c) const;

    void on_hello(std::uint64_t connection, const wire::Hello& hello, std::uint64_t now_us);
    void on_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us);
    void on_access_proof(std::uint64_t connection, const wire::AccessProof& proof, std::uint64_t now_us);
    void on_ring_end(std::uint64_t connection, const wire::RingEnd& ring_end, std::uint64_t now_us);
    void on_session_message(Connection& c, HostViewer& v, wire::ControlMessage& message, std::uint64_t now_us);
    void on_input(HostViewer& v, wire::InputEvent event, std::uint64_t now_us);
    void on_file(HostViewer& v, wire::FileChunk chunk, std::uint64_t now_us);
    // Moves the datagrams a viewer's sender sealed into the outputs, along its route.
    void drain(HostViewer& v);
    void send_camera_frame(HostViewer& to, std::uint8_t source, const wire::camera::WholeFrame& frame,
                           std::uint32_t time_ms, std::uint64_t now_us);

    void check_own_devices_password(std::uint64_t connection, std::uint64_t now_us);
    void finish_password(std::uint64_t connection, bool correct, std::uint64_t now_us);
    void continue_account(std::uint64_t connection, bool own_device_proved, std::uint64_t now_us);
    void end_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control, std::uint64_t now_us);
    void ask_person(std::uint64_t connection, ApprovalRequest request, Admission admission, bool guest,
                    std::string prompt_label, std::string name_label, std::uint64_t now_us);
    void admit(std::uint64_t connection, const Admission& admission, bool approved, bool view_only,
               std::uint64_t now_us);
    std::uint64_t draw_session_id();
    std::string password_label(const Connection& c) const;

    HostConfig config_;
    HostSigner signer_;
    RandomSource random_;
    std::uint64_t now_us_ = 0;

    std::map<std::uint64_t, Connection> connections_;
    std::map<std::uint64_t, HostViewer> viewers_;
    std::deque<HostOutput> outputs_;
    std::vector<std::uint64_t> unauthenticated_;
    std::optional<std::uint64_t> controller_;
    std::uint64_t last_control_input_us_ = 0;
    std::set<std::uint64_t> ready_sessions_;
    std::map<std::uint64_t, std::uint8_t> call_voices_;
    std::deque<std::uint64_t> answered_elsewhere_;

    std::vector<Bytes> invitations_;
    std::optional<std::string> guest_code_;
    std::vector<wire::DisplayInfo> displays_;
    std::set<std::string> revoked_devices_;
    std::optional<password::Record> password_record_;
    std::optional<RegisteredRelay> registered_relay_;

    bool unattended_ = false;
    bool allows_browsers_ = false;
    bool can_inject_input_ = true;
    bool can_prompt_ = false;
    bool do_not_disturb_ = false;
    ClipboardSharing clipboard_sharing_ = ClipboardSharing::OwnDevices;
    bool load_watched_ = false;
    bool asking_ = false;

    std::unordered_set<std::string> said_keys_;
    HelloLimiter hellos_;
    RefusedGuests refused_guests_;
    PasswordPenalties password_failures_;
    PasswordPenalties password_failures_all_;
};

inline constexpr std::uint64_t kControlHoldUs = 3'000'000;
inline constexpr std::uint64_t kAuthTimeoutUs = 10'000'000;
inline constexpr std::uint64_t kGraceUs = 1'000'000;
inline constexpr std::uint64_t kSilenceUs = 10'000'001;
inline constexpr std::size_t kMaxSaidKeys = 1000;

}  // namespace orbenvaile::session
