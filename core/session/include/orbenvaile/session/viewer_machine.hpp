// The viewer's side of one session as a state machine without input or output. The engine feeds it
// control bytes, opened datagrams, timer steps and the person's requests, always with the engine
// time in microseconds, and carries out the queued outputs in order.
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
#include "orbenvaile/session/viewer_types.hpp"

namespace orbenvaile::session {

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
    void on_timer(std::uint64_t now_us);
    void tick(std::uint64_t now_us);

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
    // Whether the person watches the host's load (raised as Load; asked for at the welcome).
    void set_watches_load(bool on) { config_.watches_load = on; }

    void flush();
    void close(const std::string& reason);
    void path_failed(const std::string& reason);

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
    bool host_ringing() const { return host_ringing_; }
    bool on_fallback() const { return on_fallback_; }
    bool relay_path() const { return relay_path_; }
    std::optional<std::uint64_t> fallback_deadline() const;
    std::optional<std::int64_t> clock_offset_ms() const { return clock_offset_ms_; }
    std::optional<std::uint32_t> round_trip_ms() const { return best_rtt_ms_; }
    std::uint32_t datagram_size() const { return datagram_size_; }
    std::uint8_t path_kind() const { return path_kind_; }
    std::uint64_t session() const { return session_; }
    const std::optional<wire::AccessOffer>& access_offer() const { return offer_message_; }
    const ViewerSettings& settings() const { return config_; }
    const transport::receiver::FrameReceiver& receiver() const { return *receiver_; }

private:
    enum class OfferState { None, Waiting, Answered };
    enum class VideoPath { None, Requested, Open };

    bool is_ov1() const;
    bool is_account() const;
    wire::Hello build_hello() const;
    transport::TransportSettings receiver_settings() const;
    bool host_key_is_pinned(ByteView host_key) const;
    void next_path(std::uint64_t now_us);
    bool names_this_network() const;
    void send_hello();
    void fail_connection(const std::string& reason);
    void handle(const wire::ControlMessage& message, std::uint64_t now_us);
    void on_challenge(const wire::Challenge& challenge);
    void on_welcome(const wire::Welcome& welcome, std::uint64_t now_us);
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
    void drain_receiver();
    void set_status(ViewerStatus status);
    void push(ViewerOutput output) { outputs_.push_back(std::move(output)); }

    ViewerSettings config_;
    Protocol protocol_;
    std::uint64_t now_us_ = 0;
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
    bool fallback_open_ = false;
    std::uint64_t fallback_deadline_ = 0;
    bool challenged_ = false;
    std::optional<std::string> first_failure_;
    bool started_ = false;
    bool welcomed_ = false;
    bool closing_ = false;
    bool ticking_ = false;

    std::uint64_t session_ = 0;
    std::unique_ptr<transport::DatagramSeal> seal_;
    transport::DatagramLink link_;
    std::uint32_t datagram_size_ = 0;  // 0: none negotiated
    std::uint8_t path_kind_ = 0;
    std::optional<wire::Welcome> welcome_;
    VideoPath video_path_ = VideoPath::None;
    bool relay_path_ = false;
    bool relay_answered_ = false;
    bool host_ringing_ = false;
    std::optional<wire::ViewSize> pending_size_;

    std::uint64_t last_tick_ = 0;
    std::optional<std::uint64_t> last_heard_;
    std::optional<std::uint64_t> last_ping_;
    std::uint32_t pings_sent_ = 0;
    std::uint64_t last_keepalive_ = 0;
    std::uint64_t last_probe_ = 0;
    std::uint64_t relay_wait_since_ = 0;

    std::optional<std::uint32_t> best_rtt_ms_;
    std::optional<std::int64_t> clock_offset_ms_;

    ViewerStatus status_;
    std::unique_ptr<transport::receiver::FrameReceiver> receiver_;
    std::map<std::uint8_t, wire::camera::Reassembler> cameras_;
    std::deque<ViewerOutput> outputs_;
};

}  // namespace orbenvaile::session
