#include "orbenvaile/session/control_channel.hpp"

#include <array>

namespace orbenvaile::session {
namespace {

// Four zero bytes, then the frame counter big-endian.
std::array<std::uint8_t, 12> frame_nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> n{};
    be::store<std::uint64_t>(n.data() + 4, counter);
    return n;
}

ControlChannel::ReadResult failed(std::string_view reason, model::CloseKind kind = model::CloseKind::Fault) {
    ControlChannel::ReadResult r;
    r.kind = ControlChannel::ReadResult::Kind::Failed;
    r.reason = std::string(reason);
    r.close_kind = kind;
    return r;
}

}  // namespace

void ControlChannel::send_json(std::string_view json) {
    if (!can_send()) return;
    const std::size_t at = write_buffer_.size();
    if (state_ == State::Sealed) {
        ++send_key_->counter;
        const auto nonce = frame_nonce(send_key_->counter);
        const std::size_t len = json.size() + crypto::kAeadTag;
        write_buffer_.resize(at + 4 + len);
        be::store<std::uint32_t>(write_buffer_.data() + at, static_cast<std::uint32_t>(len));
        crypto::chacha20poly1305_seal_into(send_key_->key.view(), nonce, {}, as_bytes(json),
                                           std::span(write_buffer_).subspan(at + 4, len));
    } else {
        write_buffer_.resize(at + 4);
        be::store<std::uint32_t>(write_buffer_.data() + at, static_cast<std::uint32_t>(json.size()));
        write_buffer_.insert(write_buffer_.end(), json.begin(), json.end());
    }
}

void ControlChannel::receive(ByteView bytes) {
    if (close_reason_ || broken_ || state_ == State::Closed) return;
    // Frames taken since the last read are dropped from the front once, here, rather than one by
    // one: many small frames in one read would otherwise move the rest of the buffer each time.
    if (read_offset_ != 0) {
        moved_bytes_ += read_buffer_.size() - read_offset_;
        read_buffer_.erase(read_buffer_.begin(), read_buffer_.begin() + static_cast<std::ptrdiff_t>(read_offset_));
        read_offset_ = 0;
    }
    read_buffer_.insert(read_buffer_.end(), bytes.begin(), bytes.end());
}

void ControlChannel::consume(std::size_t n) {
    read_offset_ += n;
    if (read_offset_ == read_buffer_.size()) {
        read_buffer_.clear();
        read_offset_ = 0;
    }
}

ControlChannel::ReadResult ControlChannel::read_frame() {
    using Kind = ReadResult::Kind;
    if (close_reason_ || broken_ || state_ == State::Closed) {
        read_buffer_.clear();
        read_offset_ = 0;
        return {};
    }
    const ByteView unread = ByteView(read_buffer_).subspan(read_offset_);
    if (awaiting_relay_verdict_) {
        if (unread.empty()) return {};
        const std::uint8_t verdict = unread.front();
        consume(1);
        if (verdict == 1) {
            awaiting_relay_verdict_ = false;
            ReadResult r;
            r.kind = Kind::RelayAccepted;
            return r;
        }
        if (verdict == 0) return failed(kRelayUnknownHost, model::CloseKind::HostUnknown);
        return failed(kRelayClosed, model::CloseKind::NoPath);
    }
    if (unread.size() < 4) return {};
    const std::uint32_t len = be::u32(unread.data());
    // Refused from the header alone: a peer cannot make us wait for (or buffer) an oversized frame.
    if (len > limit_) return failed(kMalformedControlMessage);
    if (unread.size() - 4 < len) return {};
    const ByteView payload = unread.subspan(4, len);

    ReadResult r;
    if (state_ == State::Sealed) {
        if (len < crypto::kAeadTag) {
            consume(4 + len);
            return failed(kControlAuthFailed);
        }
        const auto nonce = frame_nonce(receive_key_->counter + 1);
        r.payload.resize(len - crypto::kAeadTag);
        const bool opened = crypto::chacha20poly1305_open_into(
            receive_key_->key.view(), nonce, {}, payload,
            std::span(reinterpret_cast<std::uint8_t*>(r.payload.data()), r.payload.size()));
        consume(4 + len);
        if (!opened) return failed(kControlAuthFailed);
        ++receive_key_->counter;
    } else {
        r.payload.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
        consume(4 + len);
    }
    // An empty payload cannot hold a control message.
    if (r.payload.empty()) return failed(kMalformedControlMessage);
    r.kind = Kind::Message;
    return r;
}

void ControlChannel::install_keys(const crypto::Secret<32>& send_key, const crypto::Secret<32>& receive_key) {
    send_key_ = ChannelKey{send_key, 0};
    receive_key_ = ChannelKey{receive_key, 0};
    state_ = State::Sealed;
    limit_ = kLimitKeyed;
}

Bytes ControlChannel::take_write_bytes() {
    Bytes out;
    out.swap(write_buffer_);
    return out;
}

std::optional<Bytes> ControlChannel::take_relay_preamble() {
    std::optional<Bytes> out;
    out.swap(relay_preamble_);
    return out;
}

}  // namespace orbenvaile::session
