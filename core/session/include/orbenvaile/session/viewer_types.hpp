// The viewer machine's settings, status and outputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/session/control_channel.hpp"
#include "orbenvaile/session/keys.hpp"
#include "orbenvaile/session/transport_types.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/control_message.hpp"

namespace orbenvaile::session {

// This device's key as the viewer uses it: the 65-byte X9.63 public key and an ECDSA P-256
// signature (raw r || s) that may fail with the platform's reason.
struct DeviceSigner {
    std::array<std::uint8_t, 65> public_key{};
    std::function<Result<std::array<std::uint8_t, 64>, std::string>(ByteView message)> sign;
};

// What the machine takes when it is made: the viewer's options and what the engine adds.
struct ViewerSettings {
    model::ViewerOptions options;
    std::optional<DeviceSigner> signer;  // required for an account credential
    // A browser viewer says so in its hello (ov/1).
    bool browser = false;
    // Asked for at the welcome when the host offers them.
    bool watches_load = false;
    std::optional<wire::FrameRatePolicy> frame_rate;
    // Unix milliseconds at engine time 0.
    std::int64_t unix_offset_ms = 0;
    // Fills the hello nonce, the key shares' secrets and the own-devices scalar; the system
    // source unless a test fixes it.
    std::function<void(std::span<std::uint8_t>)> random = [](std::span<std::uint8_t> out) {
        crypto::random_bytes(out);
    };
};

struct ViewerStatus {
    enum class Kind { Connecting, WaitingForApproval, Streaming, Closed };
    Kind kind = Kind::Connecting;
    std::int64_t seconds = 0;  // WaitingForApproval
    std::string reason;        // Closed: what people read
    model::CloseKind close_kind = model::CloseKind::Dropped;  // Closed: what code decides on

    static ViewerStatus connecting() { return {}; }
    static ViewerStatus waiting(std::int64_t s) { return {Kind::WaitingForApproval, s, {}}; }
    static ViewerStatus streaming() { return {Kind::Streaming, 0, {}}; }
    static ViewerStatus closed(model::CloseKind k, std::string r) { return {Kind::Closed, 0, std::move(r), k}; }
    bool operator==(const ViewerStatus&) const = default;
};

// Path kinds by number, as `path` messages name them.
inline constexpr std::array<const char*, 4> kPathKinds = {"direct", "udpRelay", "webTransport", "tcpTunnel"};

// The viewer machine's outputs: events for the engine's listener and sink, then the input and
// output requests the engine carries out unchanged.
namespace viewer_out {
struct Status {
    ViewerStatus status;
    bool operator==(const Status&) const = default;
};
struct Displays {
    std::vector<model::DisplayInfo> displays;
    bool operator==(const Displays&) const = default;
};
struct Stream {
    model::StreamInfo stream;
    bool operator==(const Stream&) const = default;
};
struct Video {
    DeliveredFrame frame;
    bool operator==(const Video& o) const {
        return frame.id == o.frame.id && frame.data == o.frame.data && frame.keyframe == o.frame.keyframe &&
               frame.capture_time_ms == o.frame.capture_time_ms && frame.used_fec == o.frame.used_fec &&
               frame.used_retransmit == o.frame.used_retransmit;
    }
};
struct Audio {
    std::uint8_t stream = 0;
    std::uint16_t sequence = 0;  // the packet's own number, for the jitter buffer
    std::uint32_t capture_time_ms = 0;
    Bytes payload;
    bool operator==(const Audio&) const = default;
};
struct Camera {
    std::uint8_t source = 0;
    std::uint16_t id = 0;
    Bytes data;
    bool is_keyframe = false;
    std::uint32_t capture_time_ms = 0;
    bool operator==(const Camera&) const = default;
};
struct CameraState {
    std::uint8_t source = 0;
    bool on = false;
    std::optional<std::string> name;
    bool operator==(const CameraState&) const = default;
};
struct AudioState {
    model::AudioState state;
    bool operator==(const AudioState&) const = default;
};
struct Path {
    std::uint8_t kind = 0;
    bool operator==(const Path&) const = default;
};
struct Clipboard {
    std::string text;
    bool operator==(const Clipboard&) const = default;
};
struct ControlStatus {
    model::ControlStatus status;
    bool operator==(const ControlStatus&) const = default;
};
struct Load {
    model::LoadInfo load;  // bounded
    bool operator==(const Load&) const = default;
};
struct File {
    wire::FileAck ack;  // texts already cleaned
    bool operator==(const File&) const = default;
};
struct Curtain {
    bool up = false;
    std::optional<std::string> refusal;
    bool operator==(const Curtain&) const = default;
};
struct PasswordNeeded {
    Bytes salt;
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    bool operator==(const PasswordNeeded&) const = default;
};
struct Connect {
    std::uint64_t connection = 0;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Connect&) const = default;
};
struct WriteControl {
    std::uint64_t connection = 0;
    Bytes bytes;
    bool operator==(const WriteControl&) const = default;
};
struct CloseControl {
    std::uint64_t connection = 0;
    bool operator==(const CloseControl&) const = default;
};
struct OpenVideoPath {
    std::string address;
    std::uint16_t port = 0;
    bool operator==(const OpenVideoPath&) const = default;
};
struct SendDatagram {
    Bytes bytes;
    bool operator==(const SendDatagram&) const = default;
};
struct CloseVideoPath {
    bool operator==(const CloseVideoPath&) const = default;
};
}  // namespace viewer_out

using ViewerOutput =
    std::variant<viewer_out::Status, viewer_out::Displays, viewer_out::Stream, viewer_out::Video, viewer_out::Audio,
                 viewer_out::Camera, viewer_out::CameraState, viewer_out::AudioState, viewer_out::Path,
                 viewer_out::Clipboard, viewer_out::ControlStatus, viewer_out::Load, viewer_out::File,
                 viewer_out::Curtain, viewer_out::PasswordNeeded, viewer_out::Connect, viewer_out::WriteControl,
                 viewer_out::CloseControl, viewer_out::OpenVideoPath, viewer_out::SendDatagram,
                 viewer_out::CloseVideoPath>;

}  // namespace orbenvaile::session
