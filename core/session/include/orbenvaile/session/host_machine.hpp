// The host side of the session protocol as a state machine without input or output: the engine
// feeds it accepted connections, bytes read, opened datagrams, timer steps and the application's
// answers together with the engine clock, and drains the queued `HostOutput` items after every
// step. Every public step opens a `HostStep` first; when the outermost one ends, every session's
// datagram link is drained and the machine flushes, so each step leaves one whole batch.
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
#include "orbenvaile/session/deadline.hpp"
#include "orbenvaile/session/host_approvals.hpp"
#include "orbenvaile/session/host_limits.hpp"
#include "orbenvaile/session/host_refusals.hpp"
#include "orbenvaile/session/host_state.hpp"
#include "orbenvaile/session/host_types.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/relay.hpp"
#include "orbenvaile/session/transport_types.hpp"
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
    RateSettings rate;  // copied into each viewer at admission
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

// The outputs 0 to 23 are the listener's events of the same name (file chunks excepted); the
// rest are requests the engine's output step carries out.
namespace host_out {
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
struct FileChunk {
    std::uint64_t session;
    wire::FileChunk chunk;
    bool operator==(const FileChunk&) const = default;
};
using Codecs = model::HostEvent::Codecs;
using CallAdd = model::HostEvent::CallAdd;
using VideoPaused = model::HostEvent::VideoPaused;
using WatchLoad = model::HostEvent::WatchLoad;
using Curtain = model::HostEvent::Curtain;
struct WriteControl {
    std::uint64_t connection;
    Bytes bytes;
    bool operator==(const WriteControl&) const = default;
};
struct CloseConnection {
    std::uint64_t connection;
    bool now;
    bool operator==(const CloseConnection&) const = default;
};
struct SendDatagram {
    Bytes bytes;
    DatagramRoute route;
    bool operator==(const SendDatagram&) const = default;
};
struct RelayBind {
    Bytes relay_host;
    std::uint16_t relay_port;
    std::uint64_t session;
    bool operator==(const RelayBind&) const = default;
};
struct ReleaseRoute {
    std::uint64_t session;
    bool operator==(const ReleaseRoute&) const = default;
};
// The version-3 own-devices password check: Argon2id of each check form of `password` with the
// record's salt and cost, run by the engine away from its lock; the results come back via
// `password_derived`.
struct DerivePassword {
    std::uint64_t connection;
    crypto::SecretBytes password;
    Bytes salt;
    password::Cost cost;
    bool operator==(const DerivePassword& o) const {
        return connection == o.connection && crypto::equal_ct(password.view(), o.password.view()) && salt == o.salt &&
               cost == o.cost;
    }
};
}  // namespace host_out

using HostOutput =
    std::variant<host_out::Log, host_out::ApprovalRequested, host_out::ApprovalResolved, host_out::VerifyAccount,
                 host_out::RegisterDevice, host_out::MissedCall, host_out::InvitationUsed, host_out::ViewerReady,
                 host_out::ViewerClosed, host_out::Input, host_out::Clipboard, host_out::Resize, host_out::AudioState,
                 host_out::Audio, host_out::CameraFrame, host_out::CameraState, host_out::Share, host_out::Draw,
                 host_out::FileChunk, host_out::Codecs, host_out::CallAdd, host_out::VideoPaused, host_out::WatchLoad,
                 host_out::Curtain, host_out::WriteControl, host_out::CloseConnection, host_out::SendDatagram,
                 host_out::RelayBind, host_out::ReleaseRoute, host_out::DerivePassword>;

// Where a new control connection came from.
struct ConnectionOrigin {
    bool through_relay = false;
    std::string relay_viewer_address;  // as the relay's notice gave it
    Bytes join_request;                // written first on a relay connection
    bool browser = false;              // the notice's flag
};

// The grants of a viewer admitted with `hello` over `protocol`: its asks narrowed by this host's
// settings. A pure decision; admission writes the welcome and the viewer's information from it.
Grants host_grants(const HostConfig& config, const wire::Hello& hello, Protocol protocol, const Admission& admission);

// The machine's timers by kind. A connection's are served in the order grace, approval,
// authentication; a viewer's in the order video path, silence, sender.
enum class HostTimer { Grace, Approval, Authentication, VideoPath, Silence, Sender };

class HostMachine;

// Opened first in every public step of the host machine. Steps nest; when the outermost ends it
// drains every session's link into `SendDatagram` outputs and flushes the machine.
class HostStep {
public:
    HostStep(HostMachine& machine, std::uint64_t now_us);
    ~HostStep();
    HostStep(const HostStep&) = delete;
    HostStep& operator=(const HostStep&) = delete;

private:
    HostMachine& machine_;
};

// An engine's way into one session's media: its shard sender, datagram link and seal. While it is
// held the machine is inside a step, so what the engine queued on the link leaves as
// `SendDatagram` outputs along the session's route when it goes. Take no other step of the
// machine while holding it: a step may end the session.
class SessionMedia {
public:
    SessionMedia(HostMachine& machine, std::uint64_t now_us, ShardSender& sender, DatagramLink& link,
                 DatagramSeal& seal)
        : sender(sender), link(link), seal(seal), step_(machine, now_us) {}

    ShardSender& sender;
    DatagramLink& link;
    DatagramSeal& seal;

private:
    HostStep step_;
};

class HostMachine {
public:
    HostMachine(HostConfig config, HostSigner signer, RandomSource random = {});
    HostMachine(const HostMachine&) = delete;
    HostMachine& operator=(const HostMachine&) = delete;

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
    // The same with the hash of each of the typed password's check forms (password::check_forms)
    // that could be derived: the password is right when one of them is the record's.
    void password_derived(std::uint64_t connection, std::vector<crypto::SecretBytes> hashes, std::uint64_t now_us);
    void finish_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control, std::uint64_t now_us);
    // Denies a ring into a running call that this side took but could not reach: the caller is
    // told so rather than that the person said no.
    void deny_unreached(std::uint64_t connection, std::uint64_t now_us);
    void close_viewer(std::uint64_t session, std::string_view reason, std::uint64_t now_us);
    // The engine's timer step: every timer that is due, in the order of `HostTimer`.
    void on_timer(std::uint64_t now_us);
    // The first datagram of a session opened: the application is told the viewer is ready.
    void path_up(std::uint64_t session, std::string_view log_line, std::uint64_t now_us);
    // One opened datagram of a session.
    void on_viewer_datagram(std::uint64_t session, ByteView plain, std::uint64_t now_us);
    // Which sound goes to or from a viewer; whether this Mac takes its microphone.
    void set_audio(std::uint64_t session, const wire::AudioState& state, std::uint64_t now_us);
    // The engine's relay datagram socket for a session is open: the refresh that tells the relay
    // this end goes now, since the one made at admission found no socket to leave by.
    void relay_socket_ready(std::uint64_t session, std::uint64_t now_us);
    // The engine learned a session's direct address from its first opened datagram.
    void set_direct_route(std::uint64_t session, DirectRoute route, std::uint64_t now_us);
    // A received file ended: queues the `fileAck` and returns the event for the listener
    // (FileReceived when it was saved, FileFailed for an error other than "cancelled").
    std::optional<model::HostEvent> finish_file(std::uint64_t session, const wire::FileAck& ack,
                                                std::optional<std::string> saved_path, std::uint64_t now_us);
    // Refuses a connection: the viewer is told `text`, and the connection closes a second later
    // under the tag. A connection is refused at most once.
    void send_failure(std::uint64_t connection, CloseTag tag, std::string_view text, std::uint64_t now_us);
    // Forgets what a connection stood for: its place among the unproven, its approval, its session.
    void drop_connection(std::uint64_t connection, std::string_view reason, std::uint64_t now_us);
    // An engine's way into a session's media; nothing for an unknown session.
    std::optional<SessionMedia> media_for_engine(std::uint64_t session, std::uint64_t now_us);

    // ---- The engine's operations on the sessions ----
    // The host stops: every session ends with "host stopped", every other connection is told so.
    void stop(std::uint64_t now_us);
    // Browsers are no longer allowed: their sessions end, and connections of browsers still
    // proving themselves are refused and their prompts withdrawn. The refusals leave with the
    // machine's next step.
    void withdraw_browsers();
    // The sessions of a revoked device (its id is the hex SHA-256 of its public key) end.
    void close_device_sessions(std::string_view device_id, std::uint64_t now_us);
    void set_view_only(std::uint64_t session, bool on, std::uint64_t now_us);
    void note_pointer_moved_at_host(std::uint64_t session, std::uint64_t now_us);
    void ask_for_screen(std::uint64_t session, std::uint64_t now_us);
    void set_sharing(std::uint64_t session, bool on, std::uint64_t now_us);
    void send_curtain_state(std::uint64_t session, bool up, std::optional<std::string> refusal, std::uint64_t now_us);
    void send_stream(std::uint64_t session, const model::StreamInfo& stream, std::uint64_t now_us);
    // This Mac's own camera went on or off, for a session that takes cameras.
    void set_camera(std::uint64_t session, bool on, std::uint64_t now_us);
    void set_call_name(std::uint64_t session, std::string_view name, std::uint64_t now_us);
    void share_clipboard(const std::string& text, std::uint64_t now_us);
    void submit_load(const model::LoadInfo& load, std::uint64_t now_us);

    // ---- Media submission ----
    // Whether the next captured frame is encoded, at which rate, and whether as a keyframe.
    model::FrameDecision frame_decision(std::uint64_t session, bool idle, std::uint64_t now_us);
    // The frame's id once it is queued; nothing for an unknown or closed session, or a frame too
    // large for the shard header.
    std::optional<std::uint32_t> submit_video(std::uint64_t session, ByteView frame, bool keyframe,
                                              std::uint64_t now_us);
    void submit_audio(std::uint64_t session, ByteView payload, std::uint8_t stream, std::uint64_t now_us);
    void submit_camera(std::uint64_t session, ByteView frame, bool keyframe, std::uint64_t now_us);

    // ---- What the engine's queries read ----
    std::vector<ViewerInfo> viewer_infos() const;
    std::optional<model::HostViewerStats> stats(std::uint64_t session) const;
    std::optional<model::DisplaySize> requested_size(std::uint64_t session) const;
    // True for a session that does not exist.
    bool is_view_only(std::uint64_t session) const;
    std::optional<std::uint64_t> controlling_session() const { return controller_; }
    // Whether a call request that ended withdrawn was answered on another of the caller's devices.
    bool answered_elsewhere(std::uint64_t id) const;

    // The earliest timer of the machine (see `HostTimer`), for the engine's wait; nothing when none
    // is armed.
    std::optional<std::uint64_t> next_deadline() const;

    // ---- What the owner drains and reads ----
    std::vector<HostOutput> take_outputs();
    // The same into `into` (emptied first); the machine keeps its room for the next outputs, so
    // an owner that passes the same list each time lets a steady stream queue without allocating.
    void take_outputs(std::vector<HostOutput>& into);
    // The buffers of `SendDatagram` outputs the owner has sent, back to their sessions' links for
    // the next datagrams (a session that has gone drops them). Leaves `sent` empty.
    void give_back_datagrams(std::vector<Bytes>& sent);
    // The listener's event for an output of kinds 0 to 23 other than FileChunk; nothing for the rest.
    static std::optional<model::HostEvent> as_event(HostOutput output);
    // The time of the step the machine is in, or of its last one.
    std::uint64_t now_us() const { return now_us_; }
    const HostViewer* viewer(std::uint64_t session) const;
    std::size_t viewer_count() const { return viewers_.size(); }
    const HostConfig& config() const { return config_; }
    void log(std::string text);
    void log_once_per_address(const std::string& key, std::string line);

    // The rules that hold between steps; empty when all hold, else the first one broken.
    std::string inconsistency() const;
    bool consistent() const { return inconsistency().empty(); }

    // ---- For tests only ----
    const Connection* connection_for_testing(std::uint64_t id) const;
    bool asking_for_testing() const { return asking_; }
    const std::vector<Bytes>& invitations_for_testing() const { return invitations_; }
    const std::deque<std::uint64_t>& answered_elsewhere_for_testing() const { return answered_elsewhere_; }
    // Leaves a kind of timer out of `next_deadline()` (it is still served when the engine happens
    // to step the machine), to show that a harness notices a deadline it was not told.
    void hide_deadline_for_testing(HostTimer kind) { hidden_deadline_ = kind; }

private:
    friend class HostStep;

    void push(HostOutput item) { outputs_.push_back(std::move(item)); }
    Connection* find(std::uint64_t id);
    const Connection* find(std::uint64_t id) const;
    HostViewer* find_viewer(std::uint64_t session);
    Phase phase(std::uint64_t id, const Connection& c) const;
    void end_step();
    void drain_links();
    void flush();
    void send_now(Connection& c, const wire::ControlMessage& message);
    void protocol_fault(std::uint64_t connection, std::string_view reason, std::uint64_t now_us);
    void end_session(std::uint64_t session, std::string_view reason);
    void announce_camera_state(std::uint64_t session, bool on);
    void refuse_viewer_limit(std::uint64_t connection, std::uint64_t now_us);
    bool is_browser(const Connection& c) const;

    // Timers: one visitor each for a connection's and a viewer's, walked by both `next_deadline()`
    // and `on_timer()`.
    template <class Visit>
    void connection_timers(const Connection& c, Visit&& visit) const;
    template <class Visit>
    void viewer_timers(const HostViewer& v, Visit&& visit) const;
    void serve_connection_timer(std::uint64_t id, HostTimer kind, std::uint64_t now_us);
    void serve_viewer_timer(std::uint64_t session, HostTimer kind, std::uint64_t now_us);

    void dispatch(std::uint64_t connection, Connection& c, wire::ControlMessage& message, std::uint64_t now_us);
    void on_hello(std::uint64_t connection, const wire::Hello& hello, std::uint64_t now_us);
    void on_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us);
    void on_guest_auth(std::uint64_t connection, const wire::Auth& auth, std::uint64_t now_us);
    void ask_about_guest(std::uint64_t connection, const std::string& name, std::uint64_t now_us);
    void on_account_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us);
    void on_access_proof(std::uint64_t connection, const wire::AccessProof& proof, std::uint64_t now_us);
    void on_ring_end(std::uint64_t connection, const wire::RingEnd& ring_end, std::uint64_t now_us);
    void on_session_message(Connection& c, HostViewer& v, wire::ControlMessage& message, std::uint64_t now_us);
    void on_ready_message(HostViewer& v, wire::ControlMessage& message, std::uint64_t now_us);
    void on_input(HostViewer& v, wire::InputEvent event, std::uint64_t now_us);
    void on_file(HostViewer& v, wire::FileChunk chunk, std::uint64_t now_us);
    void on_camera_datagram(HostViewer& v, const wire::Datagram::StreamPayload& payload, std::uint64_t now_us);
    void on_audio_datagram(HostViewer& v, const wire::Datagram::StreamPayload& payload, std::uint64_t now_us);
    void send_camera_frame(HostViewer& to, std::uint8_t source, const wire::camera::WholeFrame& frame,
                           std::uint32_t time_ms, std::uint64_t now_us);

    void check_own_devices_password(std::uint64_t connection, std::uint64_t now_us);
    bool password_penalised(std::uint64_t connection, const Connection& c, std::uint64_t now_us);
    void offer_own_devices_password(Connection& c, std::uint64_t connection, std::uint64_t now_us);
    void finish_password(std::uint64_t connection, bool correct, std::uint64_t now_us);
    void continue_account(std::uint64_t connection, bool own_device_proved, std::uint64_t now_us);
    void ask_about_account(std::uint64_t connection, const Connection& c, std::uint64_t now_us);
    ApprovalRequest approval_request(std::uint64_t connection, const Connection& c, const std::string& name) const;
    void end_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control, std::uint64_t now_us,
                      bool unreached = false);
    void ask_person(std::uint64_t connection, ApprovalRequest request, Admission admission, bool guest,
                    std::string prompt_label, std::string name_label, std::uint64_t now_us);
    void admit(std::uint64_t connection, const Admission& admission, bool approved, bool view_only,
               std::uint64_t now_us);
    std::optional<bool> choose_relay(std::uint64_t connection, const Connection& c, bool guest, std::uint64_t now_us);
    wire::Welcome welcome_for(const Connection& c, const Admission& admission, std::uint64_t session,
                              std::optional<RelayTicket>& ticket, bool relay_granted, std::uint64_t now_us);
    HostViewer new_viewer(std::uint64_t connection, const Connection& c, const Admission& admission,
                          std::uint64_t session, const std::optional<RelayTicket>& ticket, std::uint64_t now_us);
    void bind_relay(HostViewer& v, const std::string& address, std::uint64_t now_us);
    std::uint8_t free_voice() const;
    void tell_cameras_on(HostViewer& v) const;
    std::uint64_t draw_session_id();
    std::string password_label(const Connection& c) const;
    std::string connection_inconsistency(std::uint64_t id, const Connection& c) const;
    std::string viewer_inconsistency(std::uint64_t session, const HostViewer& v) const;

    HostConfig config_;
    HostSigner signer_;
    RandomSource random_;
    std::uint64_t now_us_ = 0;
    int steps_ = 0;  // how deep the current step is nested

    std::map<std::uint64_t, Connection> connections_;
    std::map<std::uint64_t, HostViewer> viewers_;
    std::vector<HostOutput> outputs_;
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

    std::optional<HostTimer> hidden_deadline_;
};

inline constexpr std::uint64_t kControlHoldUs = 3'000'000;
inline constexpr std::uint64_t kAuthTimeoutUs = 10'000'000;
inline constexpr std::uint64_t kGraceUs = 1'000'000;
inline constexpr std::uint64_t kSilenceUs = 10'000'001;
inline constexpr std::size_t kMaxClipboardBytes = 262'144;
inline constexpr std::size_t kMaxSaidKeys = 1000;

}  // namespace orbenvaile::session
