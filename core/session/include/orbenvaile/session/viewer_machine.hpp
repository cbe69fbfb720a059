// The viewer's side of one session as a state machine without input or output. The engine feeds it
// control bytes, opened datagrams, timer steps and the person's requests, always with the engine
// time in microseconds, and carries out the queued outputs in order. Every public step opens a
// `ViewerStep` first; when the outermost one ends, the datagrams the receiver queued and the
// control bytes written leave as outputs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/session/deadline.hpp"
#include "orbenvaile/session/viewer_types.hpp"

namespace orbenvaile::session {

// The viewer machine's timers, in the order a timer step serves them. The direct try falls back
// to the relay; the others run while the session ticks (from the welcome on).
enum class ViewerTimer { Fallback, Silence, Receiver, Probe, RelayAnswer, Keepalive, Ping };

class ViewerMachine;

// Opened first in every public step of the viewer machine; see `HostStep`.
class ViewerStep {
public:
    explicit ViewerStep(ViewerMachine& machine, std::optional<std::uint64_t> now_us = std::nullopt);
    ~ViewerStep();
    ViewerStep(const ViewerStep&) = delete;
    ViewerStep& operator=(const ViewerStep&) = delete;

private:
    ViewerMachine& machine_;
};

class ViewerMachine {
public:
    explicit ViewerMachine(ViewerSettings settings);
    ~ViewerMachine();
    ViewerMachine(const ViewerMachine&) = delete;
    ViewerMachine& operator=(const ViewerMachine&) = delete;

    // Once: queues Status(Connecting) and chooses the first path.
    void start(std::uint64_t now_us);
    void connected(std::uint64_t connection);
    void on_control_bytes(std::uint64_t connection, ByteView bytes, std::uint64_t now_us);
    void video_path_opened();
    void on_datagram(ByteView bytes, std::uint64_t now_us);
    // Every timer that is due, the direct try's included.
    void on_timer(std::uint64_t now_us);
    // The session's timers only (silence, receiver, relay, keepalives, pings).
    void tick(std::uint64_t now_us);
    // The earliest timer, for the engine's wait; nothing when none runs.
    std::optional<std::uint64_t> next_deadline() const;

    // The person's messages after admission (input, resize, clipboard, view, draw ...). A resize
    // before the welcome is held and sent right after it.
    void send_message(const wire::ControlMessage& message);
    // One file chunk; true when the channel took it (the host granted files and the session is up).
    bool send_file_message(const wire::FileChunk& chunk);
    // The own-devices proof for the outstanding access offer with the stretched password
    // (ov/1). The offer is answered either way.
    void own_devices_proof(const crypto::Secret<32>& prs);
    // The typed own-devices password, carried in the auth of a version-3 attempt.
    void set_password(std::optional<std::string> password);
    void set_password(const crypto::SecretBytes& password) { password_.emplace(password.view()); }
    // Gives up the frames held and wants a keyframe, even when nothing was held; the request goes
    // out at once when the datagram path is up.
    void request_keyframe(std::uint64_t now_us);
    // One stream payload (a microphone packet, a camera chunk), sealed and queued; false when the
    // session is closing, its datagram path is not up or it has no seal yet.
    bool send_stream_payload(std::uint8_t stream, std::uint16_t sequence, std::uint32_t time_ms, ByteView payload);
    // The engine time of steps that take none (the person's requests).
    void set_time(std::uint64_t now_us) { now_us_ = now_us; }
    // Whether the person watches the host's load (raised as Load; asked for at the welcome).
    void set_watches_load(bool on) { config_.watches_load = on; }

    void close(model::CloseKind kind, const std::string& reason);
    void path_failed(model::CloseKind kind, const std::string& reason);

    // Outputs, oldest first.
    std::deque<ViewerOutput> take_outputs();
    bool has_outputs() const { return !outputs_.empty(); }

    // What the engine reads.
    const ViewerStatus& status() const { return status_; }
    bool started() const { return started_; }
    bool closing() const { return closing_; }
    bool welcomed() const { return welcomed_; }
    std::uint64_t connection() const { return connection_; }
    bool channel_closed() const;
    bool offer_waiting() const { return offer_ == OfferState::Waiting; }
    bool takes_files() const;
    bool takes_cameras() const;
    // The host's welcome of this attempt, whose flags gate the person's requests.
    const std::optional<wire::Welcome>& welcome() const { return welcome_; }
    bool datagram_path_up() const { return video_path_ == VideoPath::Open && seal_ != nullptr; }
    bool host_ringing() const { return host_ringing_; }
    bool on_fallback() const { return on_fallback_; }
    bool relay_path() const { return relay_path_; }
    bool relay_confirmed() const { return relay_answered_; }
    std::optional<std::uint64_t> fallback_deadline() const { return fallback_.at(); }
    std::optional<std::int64_t> clock_offset_ms() const { return clock_offset_ms_; }
    // The receiver's smoothed round trip (30,000 µs until measured).
    std::uint64_t round_trip_us() const { return receiver_->round_trip_us(); }
    // The bytes of every datagram that opened, as received.
    std::uint64_t bytes_received() const { return bytes_received_; }
    // The plain datagram size: the negotiated size less the seal, or the default one's.
    std::uint32_t datagram_payload_size() const;
    std::uint8_t path_kind() const { return path_kind_; }
    std::uint64_t session() const { return session_; }
    const std::optional<wire::AccessOffer>& access_offer() const { return offer_message_; }
    const ViewerSettings& settings() const { return config_; }
    const FrameReceiver& receiver() const { return *receiver_; }

    // The rules that hold between steps; empty when all hold, else the first one broken.
    std::string inconsistency() const;
    bool consistent() const { return inconsistency().empty(); }

    // ---- For tests only ----
    // The best control-ping round trip, which sets the host clock offset.
    std::optional<std::uint32_t> best_ping_ms_for_testing() const { return best_rtt_ms_; }

private:
    friend class ViewerStep;
    enum class OfferState { None, Waiting, Answered };
    enum class VideoPath { None, Requested, Open };

    bool is_ov1() const;
    bool is_account() const;
    wire::Hello build_hello() const;
    TransportSettings receiver_settings() const;
    bool host_key_is_pinned(ByteView host_key) const;
    void next_path(std::uint64_t now_us);
    bool names_this_network() const;
    void send_hello();
    void fail_connection(model::CloseKind kind, const std::string& reason);
    void close_channel();
    void handle(const wire::ControlMessage& message, std::uint64_t now_us);
    void on_challenge(const wire::Challenge& challenge);
    bool send_auth(const SessionSecrets& secrets);
    void send_wiping_password(wire::Auth auth);
    void on_welcome(const wire::Welcome& welcome, std::uint64_t now_us);
    bool take_datagram_size(const wire::Welcome& welcome);
    void on_failure(const std::string& reason);
    void on_access(const wire::AccessOffer& offer);
    void on_pong(const wire::Pong& pong, std::uint64_t now_us);
    void start_video_path(const std::string& address, std::uint16_t port, std::uint64_t now_us);
    bool can_send() const;
    void send(const wire::ControlMessage& message);
    bool verified() const;
    void send_keepalive();
    void send_path_probe(std::uint64_t now_us);
    void poll_receiver(std::uint64_t now_us);
    void take_receiver_outputs();
    void set_status(ViewerStatus status);
    void push(ViewerOutput output) { outputs_.push_back(std::move(output)); }
    void end_step();
    void flush_control();

    // Timers: one visitor over all of them, walked by `next_deadline()`, `on_timer()` and `tick()`.
    template <class Visit>
    void visit_timers(Visit&& visit) const;
    void run_tick(std::uint64_t now_us);
    void serve(ViewerTimer kind, std::uint64_t now_us);

    ViewerSettings config_;
    Protocol protocol_;
    std::uint64_t now_us_ = 0;
    int steps_ = 0;  // how deep the current step is nested
    std::array<std::uint8_t, 32> nonce_{};
    std::optional<crypto::SecretBytes> password_;

    std::uint64_t connection_ = 0;
    std::unique_ptr<ControlChannel> channel_;
    std::optional<wire::Hello> hello_;
    std::unique_ptr<EphemeralShare> share_;
    std::unique_ptr<SessionSecrets> secrets_;
    Bytes challenge_nonce_;
    Bytes host_key_;
    OfferState offer_ = OfferState::None;
    std::optional<wire::AccessOffer> offer_message_;

    bool on_fallback_ = false;
    bool challenged_ = false;
    std::optional<std::string> first_failure_;
    bool started_ = false;
    bool welcomed_ = false;
    bool closing_ = false;
    bool ticking_ = false;

    std::uint64_t session_ = 0;
    std::unique_ptr<DatagramSeal> seal_;
    DatagramLink link_;
    std::uint32_t datagram_size_ = 0;  // 0: none negotiated
    std::uint8_t path_kind_ = 0;
    std::optional<wire::Welcome> welcome_;
    VideoPath video_path_ = VideoPath::None;
    bool relay_path_ = false;
    bool relay_answered_ = false;
    bool host_ringing_ = false;
    std::optional<wire::ViewSize> pending_size_;
    std::uint64_t bytes_received_ = 0;

    Deadline fallback_;      // the direct try gives way to the relay
    Deadline silence_;       // armed by the first pong; every answer moves it on
    Deadline probe_;         // the next path probe on the relay path
    Deadline relay_answer_;  // the relay must have confirmed the path by then
    Deadline keepalive_;
    Deadline ping_;
    std::uint64_t last_tick_ = 0;
    std::uint32_t pings_sent_ = 0;

    std::optional<std::uint32_t> best_rtt_ms_;
    std::optional<std::int64_t> clock_offset_ms_;

    ViewerStatus status_;
    std::unique_ptr<FrameReceiver> receiver_;
    std::map<std::uint8_t, wire::camera::Reassembler> cameras_;
    std::deque<ViewerOutput> outputs_;
};

}  // namespace orbenvaile::session
