// The host's registration at the relay server as a state machine without input or output: it
// builds and signs the registration, reads what the relay sends on the registration connection,
// and schedules the next attempt with a back-off. The engine carries out the queued events (dial,
// write, close, join a viewer, log) and feeds back what the connection did, each tagged with the
// number of the attempt it belongs to, so that news of an older attempt is told apart.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/session/relay.hpp"

namespace orbenvaile::session {

namespace registration_event {
struct Due {
    bool operator==(const Due&) const = default;
};
struct Connect {
    std::uint64_t generation = 0;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Connect&) const = default;
};
struct Send {
    std::uint64_t generation = 0;
    Bytes bytes;
    bool operator==(const Send&) const = default;
};
struct Close {
    std::uint64_t generation = 0;
    bool operator==(const Close&) const = default;
};
struct Notice {
    bool flag = false;
    std::string address;  // the viewer's address as text
    Bytes join_request;   // "QLA1" || join id
    bool operator==(const Notice&) const = default;
};
struct Registered {
    crypto::Secret<32> key;  // the notice key
    crypto::Hash32 hash{};   // this Mac's own key hash
};
struct Log {
    std::string text;
    bool operator==(const Log&) const = default;
};
}  // namespace registration_event

using RegistrationEvent =
    std::variant<registration_event::Due, registration_event::Connect, registration_event::Send,
                 registration_event::Close, registration_event::Notice, registration_event::Registered,
                 registration_event::Log>;

enum class RegistrationState : std::uint8_t { Idle = 0, Due = 1, Connecting = 2, Connected = 3 };

class RelayRegistration {
public:
    static constexpr std::uint64_t kFirstBackoffUs = 2'000'000;
    static constexpr std::uint64_t kMaxBackoffUs = 60'000'000;
    static constexpr std::uint64_t kSilenceUs = 70'000'000;
    static constexpr std::size_t kAnswerSize = kRegistrationAnswerSize;

    // `random` draws the parts of each message; the system source unless a test fixes it.
    using Random = std::function<RegistrationRandom()>;

    RelayRegistration(std::string host, std::uint16_t port, ByteView relay_key, RegistrationSigner signer,
                      std::uint64_t started_at_ms, Random random = {});

    // ---- Lifecycle ----
    // The first registration is due now (once).
    void start();
    // Closed until `wake`: an open attempt is closed, nothing is retried; the back-off is kept.
    void suspend();
    // Made again at once on a new connection, the back-off reset.
    void wake();
    // Closed for good.
    void close();

    // ---- Steps ----
    // Builds the message and asks for a connection, or schedules a retry with the failure.
    void register_message(const std::optional<std::string>& account_uid, std::uint64_t now_us);
    // The current attempt or registration failed or ended with `text`.
    void retry_later(const std::string& text, std::uint64_t now_us);
    // The dial of `connection` succeeded: true when it is the one in progress (the message is then
    // queued for sending); false when the stream belongs to no attempt and is to be closed.
    bool connected(std::uint64_t connection);
    void dial_failed(std::uint64_t connection, const std::string& text, std::uint64_t now_us);
    void received(std::uint64_t connection, ByteView bytes, std::uint64_t now_us);
    void closed(std::uint64_t connection, std::uint64_t now_us);
    // The registration connection's write queue overflowed.
    void write_overflowed(std::uint64_t connection, std::uint64_t now_us);
    // The engine's timer step: a due retry, or a relay that went silent.
    void on_timer(std::uint64_t now_us);
    std::optional<std::uint64_t> next_deadline() const;

    std::deque<RegistrationEvent> take_events() { return std::exchange(events_, {}); }

    // ---- Reading ----
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    RegistrationState state() const { return state_; }
    std::uint64_t connection() const { return connection_; }
    bool registered() const { return registered_; }
    bool retry_pending() const { return retry_pending_; }
    std::uint64_t retry_at_us() const { return retry_at_us_; }
    std::uint64_t backoff_us() const { return backoff_us_; }
    bool is_closed() const { return closed_; }
    bool is_suspended() const { return suspended_; }
    const crypto::Hash32& own_key_hash() const { return own_key_hash_; }

private:
    bool current(std::uint64_t connection) const;
    bool open_attempt() const { return state_ == RegistrationState::Connecting || state_ == RegistrationState::Connected; }
    void close_attempt();
    void take_answer();
    void take_notice();

    std::string host_;
    std::uint16_t port_ = 0;
    Bytes relay_key_;
    RegistrationSigner signer_;
    crypto::Hash32 own_key_hash_{};
    std::uint64_t started_at_ms_ = 0;
    Random random_;

    RegistrationState state_ = RegistrationState::Idle;
    std::uint64_t generation_ = 0;
    std::uint64_t connection_ = 0;
    Bytes message_;
    Bytes rx_;
    std::uint64_t last_rx_us_ = 0;
    std::optional<crypto::Secret<32>> seal_key_;
    std::optional<crypto::Secret<32>> notice_key_;
    std::uint64_t backoff_us_ = kFirstBackoffUs;
    bool retry_pending_ = false;
    std::uint64_t retry_at_us_ = 0;
    bool registered_ = false;
    bool failure_said_ = false;
    bool started_ = false;
    bool suspended_ = false;
    bool closed_ = false;
    std::deque<RegistrationEvent> events_;
};

}  // namespace orbenvaile::session
