// The viewer machine's settings, status and outputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include <span>
#include "orbenvaile/session/control_channel.hpp"
#include "orbenvaile/session/keys.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/transport_settings.hpp"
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
    std::string reason;        // Closed

    static ViewerStatus connecting() { return {}; }
    static ViewerStatus waiting(std::int64_t s) { return {Kind::WaitingForApproval, s, {}}; }
    static ViewerStatus streaming() { return {Kind::Streaming, 0, {}}; }
    static ViewerStatus closed(std::string r) { return {Kind::Closed, 0, std::move(r)}; }
    bool operator==(const ViewerStatus&) const = default;
};

// Path kinds by number, as `path` messages name them.
inline constexpr std::array<const char*, 4> kPathKinds = {"direct", "udpRelay", "webTransport", "tcpTunnel"};

struct ViewerOutput {
    struct Status {
        ViewerStatus status;
    };
    struct Displays {
        std::vector<model::DisplayInfo> displays;
    };
    struct Stream {
        model::StreamInfo stream;
    };
    struct Video {
        transport::receiver::DeliveredFrame frame;
    };
    struct Audio {
        std::uint8_t stream = 0;
        std::uint32_t capture_time_ms = 0;
        Bytes payload;
    };
    struct Camera {
        std::uint8_t source = 0;
        std::uint16_t id = 0;
        Bytes data;
        bool is_keyframe = false;
        std::uint32_t capture_time_ms = 0;
    };
    struct CameraState {
        std::uint8_t source = 0;
        bool on = false;
        std::optional<std::string> name;
    };
    struct AudioState {
        model::AudioState state;
    };
    struct Path {
        std::uint8_t kind = 0;
    };
    struct Clipboard {
        std::string text;
    };
    struct ControlStatus {
        model::ControlStatus status;
    };
    struct Load {
        model::LoadInfo load;  // bounded
    };
    struct File {
        wire::FileAck ack;  // texts already cleaned
    };
    struct Curtain {
        bool up = false;
        std::optional<std::string> refusal;
    };
    struct PasswordNeeded {
        Bytes salt;
        std::uint32_t memory_kib = 0;
        std::uint32_t iterations = 0;
    };
    struct Connect {
        std::uint64_t connection = 0;
        std::string host;
        std::uint16_t port = 0;
    };
    struct WriteControl {
        std::uint64_t connection = 0;
        Bytes bytes;
    };
    struct CloseControl {
        std::uint64_t connection = 0;
    };
    struct OpenVideoPath {
        std::string address;
        std::uint16_t port = 0;
    };
    struct SendDatagram {
        Bytes bytes;
    };
    struct CloseVideoPath {};

    using Kind = std::variant<Status, Displays, Stream, Video, Audio, Camera, CameraState, AudioState, Path,
                              Clipboard, ControlStatus, Load, File, Curtain, PasswordNeeded, Connect, WriteControl,
                              CloseControl, OpenVideoPath, SendDatagram, CloseVideoPath>;
    Kind kind;

    template <class T, class = std::enable_if_t<std::is_constructible_v<Kind, T&&>>>
    ViewerOutput(T&& value) : kind(std::forward<T>(value)) {}
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&kind);
    }
};

}  // namespace orbenvaile::session
