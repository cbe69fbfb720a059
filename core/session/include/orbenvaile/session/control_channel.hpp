// The framing and sealing layer of one control connection. It does no input or output: the owner
// appends what it reads and drains what is to be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::session {

// Largest payloads accepted, by stage.
constexpr std::uint64_t kLimitNew = 8192;
constexpr std::uint64_t kLimitKeyed = 8192 + crypto::kAeadTag;
constexpr std::uint64_t kLimitKeyedAccount = 24576 + crypto::kAeadTag;
constexpr std::uint64_t kLimitAdmitted = 1024 * 1024 + crypto::kAeadTag;

inline constexpr std::string_view kMalformedControlMessage = "malformed control message";
inline constexpr std::string_view kControlAuthFailed = "a control message failed authentication";
inline constexpr std::string_view kRelayUnknownHost = peer_failure::kRelayUnknownHost;
inline constexpr std::string_view kRelayClosed = peer_failure::kRelayClosed;

// A key with the counter of the last frame it sealed or opened.
struct ChannelKey {
    crypto::Secret<32> key;
    std::uint64_t counter = 0;
};

class ControlChannel {
public:
    enum class State : std::uint8_t { Plain, Sealed, Closed };

    // One result of `read_frame`. For `Message`, `payload` is the frame's JSON text (opened when
    // sealed); the owner parses it and treats a parse failure as `kMalformedControlMessage`.
    struct ReadResult {
        enum class Kind : std::uint8_t { Message, NeedMore, RelayAccepted, Failed };
        Kind kind = Kind::NeedMore;
        std::string payload;
        std::string reason;
        model::CloseKind close_kind = model::CloseKind::Fault;  // Failed: what the reason means
    };

    // Frames one encoded control message (sealed once keys are installed) onto the write buffer.
    // Nothing is written once the channel is closed, has a close reason or is broken.
    void send_json(std::string_view json);

    // Appends bytes read from the connection.
    void receive(ByteView bytes);

    // The next frame; call in a loop until NeedMore or Failed.
    ReadResult read_frame();

    // Both counters start at 0, so the first sealed frame each way uses counter 1.
    void install_keys(const crypto::Secret<32>& send_key, const crypto::Secret<32>& receive_key);
    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    Bytes take_write_bytes();

    // The owner ends the session; nothing more is read or written.
    void close() { state_ = State::Closed; }
    // Records why the owner refused the connection; the channel then reads and sends nothing.
    void set_close_reason(std::string reason) { close_reason_ = std::move(reason); }
    void mark_broken() { broken_ = true; }
    // A viewer connection through the relay server: its first byte is the relay's verdict.
    void expect_relay_verdict() { awaiting_relay_verdict_ = true; }
    void set_relay_preamble(Bytes preamble) { relay_preamble_ = std::move(preamble); }
    std::optional<Bytes> take_relay_preamble();

    State state() const { return state_; }
    std::uint64_t limit() const { return limit_; }
    const std::optional<std::string>& close_reason() const { return close_reason_; }
    bool broken() const { return broken_; }
    bool awaiting_relay_verdict() const { return awaiting_relay_verdict_; }
    std::size_t buffered_read_bytes() const { return read_buffer_.size() - read_offset_; }
    std::size_t buffered_write_bytes() const { return write_buffer_.size(); }
    bool can_send() const { return state_ != State::Closed && !close_reason_ && !broken_; }
    // Bytes moved to the front of the read buffer so far.
    std::uint64_t moved_bytes_for_testing() const { return moved_bytes_; }

private:
    void consume(std::size_t n);

    State state_ = State::Plain;
    std::optional<ChannelKey> send_key_;
    std::optional<ChannelKey> receive_key_;
    std::uint64_t limit_ = kLimitNew;
    Bytes read_buffer_;
    std::size_t read_offset_ = 0;  // where the unread bytes begin
    Bytes write_buffer_;
    std::optional<Bytes> relay_preamble_;
    std::optional<std::string> close_reason_;
    bool awaiting_relay_verdict_ = false;
    bool broken_ = false;
    std::uint64_t moved_bytes_ = 0;
};

}  // namespace orbenvaile::session
