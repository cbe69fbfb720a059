// The payload records of the control messages, one per kind, and the records nested in them.
// Every member is a row below; optional members are std::optional and are left out when
// written, so a reader keeps absent and false apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/wire/record.hpp"

namespace orbenvaile::wire {

// ---- Names from fixed sets -------------------------------------------------------------------

enum class PointerPhase : std::uint8_t { Move, Down, Up };
enum class MouseButton : std::uint8_t { Left, Right, Middle };

constexpr std::array<std::string_view, 3> names_of(PointerPhase) { return {"move", "down", "up"}; }
constexpr std::array<std::string_view, 3> names_of(MouseButton) { return {"left", "right", "middle"}; }

// ---- Nested records --------------------------------------------------------------------------

#define ORBENVAILE_WIRE_VIEW_SIZE(F) \
    F(std::int64_t, width, "width")  \
    F(std::int64_t, height, "height")
ORBENVAILE_WIRE_RECORD(ViewSize, ORBENVAILE_WIRE_VIEW_SIZE)

#define ORBENVAILE_WIRE_GUEST(F) F(std::string, name, "name")
ORBENVAILE_WIRE_RECORD(Guest, ORBENVAILE_WIRE_GUEST)

#define ORBENVAILE_WIRE_RELAY_ADDRESS(F) \
    F(std::string, host, "host")         \
    F(std::uint16_t, port, "port")
ORBENVAILE_WIRE_RECORD(RelayAddress, ORBENVAILE_WIRE_RELAY_ADDRESS)

#define ORBENVAILE_WIRE_ACCOUNT(F)                  \
    F(std::string, uid, "uid")                      \
    F(Bytes, public_key, "publicKey")               \
    F(std::optional<std::string>, id_token, "idToken") \
    F(std::optional<std::string>, password, "password")
ORBENVAILE_WIRE_RECORD(Account, ORBENVAILE_WIRE_ACCOUNT)

#define ORBENVAILE_WIRE_DISPLAY_INFO(F) \
    F(std::uint32_t, id, "id")          \
    F(std::int64_t, width, "width")     \
    F(std::int64_t, height, "height")   \
    F(bool, is_main, "isMain")
ORBENVAILE_WIRE_RECORD(DisplayInfo, ORBENVAILE_WIRE_DISPLAY_INFO)

#define ORBENVAILE_WIRE_AUDIO_INFO(F)           \
    F(std::string, codec, "codec")              \
    F(std::int64_t, sample_rate, "sampleRate")  \
    F(std::int64_t, frame_ms, "frameMs")
ORBENVAILE_WIRE_RECORD(AudioInfo, ORBENVAILE_WIRE_AUDIO_INFO)

#define ORBENVAILE_WIRE_RELAY_AUTHORIZATION(F) \
    F(Bytes, ticket, "ticket")                 \
    F(Bytes, bind_key, "bindKey")
ORBENVAILE_WIRE_RECORD(RelayAuthorization, ORBENVAILE_WIRE_RELAY_AUTHORIZATION)

#define ORBENVAILE_WIRE_DRAW_POINT(F) \
    F(double, x, "x")                 \
    F(double, y, "y")
ORBENVAILE_WIRE_RECORD(DrawPoint, ORBENVAILE_WIRE_DRAW_POINT)

#define ORBENVAILE_WIRE_POINTER(F)                         \
    F(PointerPhase, phase, "phase")                        \
    F(std::optional<MouseButton>, button, "button")        \
    F(double, x, "x")                                      \
    F(double, y, "y")                                      \
    F(std::int64_t, clicks, "clicks")                      \
    F(std::uint64_t, modifiers, "modifiers")
ORBENVAILE_WIRE_RECORD(Pointer, ORBENVAILE_WIRE_POINTER)

#define ORBENVAILE_WIRE_SCROLL(F)            \
    F(double, x, "x")                        \
    F(double, y, "y")                        \
    F(double, delta_x, "deltaX")             \
    F(double, delta_y, "deltaY")             \
    F(std::uint64_t, modifiers, "modifiers")
ORBENVAILE_WIRE_RECORD(Scroll, ORBENVAILE_WIRE_SCROLL)

#define ORBENVAILE_WIRE_KEY(F)                  \
    F(std::uint16_t, code, "code")              \
    F(bool, down, "down")                       \
    F(bool, is_modifier, "isModifier")          \
    F(std::uint64_t, modifiers, "modifiers")
ORBENVAILE_WIRE_RECORD(Key, ORBENVAILE_WIRE_KEY)

// The "input" payload: one case, written {"<case>":{"_0":<value>}}; the text case holds a string.
struct InputEvent {
    static constexpr std::array<std::string_view, 4> kCaseKeys{"pointer", "scroll", "key", "text"};
    using Value = std::variant<CaseOwned<Pointer>, CaseOwned<Scroll>, CaseOwned<Key>, CaseOwned<std::string>>;

    Value value;

    InputEvent() = default;
    InputEvent(Pointer p) : value(CaseOwned<Pointer>{std::move(p)}) {}
    InputEvent(Scroll s) : value(CaseOwned<Scroll>{std::move(s)}) {}
    InputEvent(Key k) : value(CaseOwned<Key>{std::move(k)}) {}
    static InputEvent text(std::string t) {
        InputEvent e;
        e.value = CaseOwned<std::string>{std::move(t)};
        return e;
    }
    bool operator==(const InputEvent&) const = default;
};

// ---- Payloads --------------------------------------------------------------------------------

#define ORBENVAILE_WIRE_HELLO(F)                                          \
    F(std::int64_t, version, "version")                                   \
    F(Bytes, nonce, "nonce")                                              \
    F(ViewSize, size, "size")                                             \
    F(std::optional<std::uint32_t>, display, "display")                   \
    F(std::optional<bool>, wants_cursor, "wantsCursor")                   \
    F(std::optional<Guest>, guest, "guest")                               \
    F(std::optional<bool>, audio, "audio")                                \
    F(std::optional<RelayAddress>, relay, "relay")                        \
    F(std::optional<std::string>, build, "build")                         \
    F(std::optional<bool>, clipboard, "clipboard")                        \
    F(std::optional<bool>, pauses_video, "pausesVideo")                   \
    F(std::optional<bool>, files, "files")                                \
    F(std::optional<bool>, adaptive_rate, "adaptiveRate")                 \
    F(std::optional<bool>, control_status, "controlStatus")               \
    F(std::optional<Bytes>, key_share, "keyShare")                        \
    F(std::optional<bool>, account_authentication, "accountAuthentication") \
    F(std::optional<bool>, call, "call")                                  \
    F(std::optional<bool>, camera, "camera")                              \
    F(std::optional<bool>, draw, "draw")                                  \
    F(std::optional<bool>, browser, "browser")                            \
    F(std::optional<std::uint32_t>, max_datagram_size, "maxDatagramSize") \
    F(std::optional<bool>, join_call, "joinCall")
ORBENVAILE_WIRE_RECORD(Hello, ORBENVAILE_WIRE_HELLO)

#define ORBENVAILE_WIRE_AUTH(F)  \
    F(Bytes, proof, "proof")     \
    F(std::optional<Account>, account, "account")
ORBENVAILE_WIRE_RECORD(Auth, ORBENVAILE_WIRE_AUTH)

#define ORBENVAILE_WIRE_PING(F) F(std::uint32_t, viewer_time_ms, "viewerTimeMs")
ORBENVAILE_WIRE_RECORD(Ping, ORBENVAILE_WIRE_PING)

#define ORBENVAILE_WIRE_CHALLENGE(F)                  \
    F(Bytes, nonce, "nonce")                          \
    F(std::optional<Bytes>, key_share, "keyShare")    \
    F(std::optional<Bytes>, host_key, "hostKey")      \
    F(std::optional<Bytes>, signature, "signature")
ORBENVAILE_WIRE_RECORD(Challenge, ORBENVAILE_WIRE_CHALLENGE)

#define ORBENVAILE_WIRE_WELCOME(F)                                                     \
    F(Bytes, proof, "proof")                                                           \
    F(std::uint64_t, session, "session")                                               \
    F(std::uint16_t, udp_port, "udpPort")                                              \
    F(std::vector<DisplayInfo>, displays, "displays")                                  \
    F(std::optional<AudioInfo>, audio, "audio")                                        \
    F(std::optional<bool>, relay, "relay")                                             \
    F(std::optional<RelayAuthorization>, relay_authorization, "relayAuthorization")    \
    F(std::optional<std::string>, build, "build")                                      \
    F(std::optional<bool>, control, "control")                                         \
    F(std::optional<bool>, clipboard, "clipboard")                                     \
    F(std::optional<bool>, pauses_video, "pausesVideo")                                \
    F(std::optional<bool>, files, "files")                                             \
    F(std::optional<bool>, adaptive_rate, "adaptiveRate")                              \
    F(std::optional<bool>, control_status, "controlStatus")                            \
    F(std::optional<bool>, frame_rate_limit, "frameRateLimit")                         \
    F(std::optional<bool>, call, "call")                                               \
    F(std::optional<bool>, camera, "camera")                                           \
    F(std::optional<bool>, draw, "draw")                                               \
    F(std::optional<bool>, system_load, "systemLoad")                                  \
    F(std::optional<std::uint32_t>, datagram_size, "datagramSize")
ORBENVAILE_WIRE_RECORD(Welcome, ORBENVAILE_WIRE_WELCOME)

#define ORBENVAILE_WIRE_STREAM_INFO(F)              \
    F(std::uint32_t, display, "display")            \
    F(std::int64_t, width, "width")                 \
    F(std::int64_t, height, "height")               \
    F(std::int64_t, source_width, "sourceWidth")    \
    F(std::int64_t, source_height, "sourceHeight")  \
    F(std::optional<std::string>, codec, "codec")
ORBENVAILE_WIRE_RECORD(StreamInfo, ORBENVAILE_WIRE_STREAM_INFO)

#define ORBENVAILE_WIRE_PATH_UPDATE(F) F(std::string, kind, "kind")
ORBENVAILE_WIRE_RECORD(PathUpdate, ORBENVAILE_WIRE_PATH_UPDATE)

#define ORBENVAILE_WIRE_PONG(F)                         \
    F(std::uint32_t, viewer_time_ms, "viewerTimeMs")    \
    F(std::uint32_t, host_time_ms, "hostTimeMs")
ORBENVAILE_WIRE_RECORD(Pong, ORBENVAILE_WIRE_PONG)

#define ORBENVAILE_WIRE_FAILURE(F) F(std::string, reason, "reason")
ORBENVAILE_WIRE_RECORD(Failure, ORBENVAILE_WIRE_FAILURE)

#define ORBENVAILE_WIRE_PENDING(F)                      \
    F(std::int64_t, timeout_seconds, "timeoutSeconds")  \
    F(std::optional<bool>, ring_end, "ringEnd")
ORBENVAILE_WIRE_RECORD(Pending, ORBENVAILE_WIRE_PENDING)

#define ORBENVAILE_WIRE_AUDIO_STATE(F)                          \
    F(std::optional<bool>, system, "system")                    \
    F(std::optional<bool>, microphone, "microphone")            \
    F(std::optional<bool>, accepts_microphone, "acceptsMicrophone")
ORBENVAILE_WIRE_RECORD(AudioState, ORBENVAILE_WIRE_AUDIO_STATE)

#define ORBENVAILE_WIRE_CLIPBOARD(F) F(std::string, text, "text")
ORBENVAILE_WIRE_RECORD(Clipboard, ORBENVAILE_WIRE_CLIPBOARD)

#define ORBENVAILE_WIRE_VIEW_STATE(F) F(bool, paused, "paused")
ORBENVAILE_WIRE_RECORD(ViewState, ORBENVAILE_WIRE_VIEW_STATE)

#define ORBENVAILE_WIRE_FILE_CHUNK(F)               \
    F(std::uint32_t, id, "id")                      \
    F(std::optional<std::string>, name, "name")     \
    F(std::optional<std::uint64_t>, size, "size")   \
    F(std::optional<bool>, unpack, "unpack")        \
    F(std::optional<bool>, cancel, "cancel")        \
    F(Bytes, data, "data")
ORBENVAILE_WIRE_RECORD(FileChunk, ORBENVAILE_WIRE_FILE_CHUNK)

#define ORBENVAILE_WIRE_FILE_ACK(F)                     \
    F(std::uint32_t, id, "id")                          \
    F(std::uint64_t, received, "received")              \
    F(std::optional<std::string>, saved_as, "savedAs")  \
    F(std::optional<std::string>, error, "error")
ORBENVAILE_WIRE_RECORD(FileAck, ORBENVAILE_WIRE_FILE_ACK)

#define ORBENVAILE_WIRE_FRAME_RATE_POLICY(F)                                \
    F(std::optional<double>, quiet_below, "quietBelow")                     \
    F(std::optional<std::int64_t>, max_frames_per_second, "maxFramesPerSecond")
ORBENVAILE_WIRE_RECORD(FrameRatePolicy, ORBENVAILE_WIRE_FRAME_RATE_POLICY)

#define ORBENVAILE_WIRE_CONTROL_STATUS(F)                                   \
    F(std::optional<bool>, another_viewer_in_control, "anotherViewerInControl") \
    F(std::optional<bool>, pointer_moved_at_host, "pointerMovedAtHost")     \
    F(std::optional<bool>, view_only_by_host, "viewOnlyByHost")             \
    F(std::optional<bool>, sharing, "sharing")                              \
    F(std::optional<bool>, asks_for_screen, "asksForScreen")
ORBENVAILE_WIRE_RECORD(ControlStatus, ORBENVAILE_WIRE_CONTROL_STATUS)

#define ORBENVAILE_WIRE_SHARE(F)                        \
    F(std::optional<std::uint16_t>, port, "port")       \
    F(std::optional<Bytes>, invitation, "invitation")   \
    F(std::optional<std::string>, name, "name")         \
    F(std::optional<bool>, asks, "asks")                \
    F(std::optional<Bytes>, host_key, "hostKey")
ORBENVAILE_WIRE_RECORD(Share, ORBENVAILE_WIRE_SHARE)

#define ORBENVAILE_WIRE_DRAW(F)                         \
    F(std::uint32_t, stroke, "stroke")                  \
    F(std::vector<DrawPoint>, points, "points")         \
    F(std::optional<bool>, end, "end")
ORBENVAILE_WIRE_RECORD(Draw, ORBENVAILE_WIRE_DRAW)

#define ORBENVAILE_WIRE_WATCH_LOAD(F) F(bool, on, "on")
ORBENVAILE_WIRE_RECORD(WatchLoad, ORBENVAILE_WIRE_WATCH_LOAD)

#define ORBENVAILE_WIRE_SYSTEM_LOAD(F)              \
    F(double, cpu, "cpu")                           \
    F(double, memory, "memory")                     \
    F(std::int64_t, disk_free, "diskFree")          \
    F(double, disk_read, "diskRead")                \
    F(double, disk_write, "diskWrite")              \
    F(std::optional<double>, net_in, "netIn")       \
    F(std::optional<double>, net_out, "netOut")
// sanitized(): the load bounded field by field, as a viewer reports it on.
ORBENVAILE_WIRE_RECORD(SystemLoad, ORBENVAILE_WIRE_SYSTEM_LOAD, SystemLoad sanitized() const;)

#define ORBENVAILE_WIRE_ACCESS_OFFER(F)             \
    F(Bytes, salt, "salt")                          \
    F(std::uint32_t, memory_kib, "memoryKib")       \
    F(std::uint32_t, iterations, "iterations")      \
    F(Bytes, share, "share")
ORBENVAILE_WIRE_RECORD(AccessOffer, ORBENVAILE_WIRE_ACCESS_OFFER)

#define ORBENVAILE_WIRE_ACCESS_PROOF(F) \
    F(Bytes, share, "share")            \
    F(Bytes, confirm, "confirm")
ORBENVAILE_WIRE_RECORD(AccessProof, ORBENVAILE_WIRE_ACCESS_PROOF)

#define ORBENVAILE_WIRE_CODECS(F) F(std::vector<std::string>, decoders, "decoders")
ORBENVAILE_WIRE_RECORD(Codecs, ORBENVAILE_WIRE_CODECS)

#define ORBENVAILE_WIRE_CALL_ADD(F) \
    F(std::string, uid, "uid")      \
    F(std::string, name, "name")
ORBENVAILE_WIRE_RECORD(CallAdd, ORBENVAILE_WIRE_CALL_ADD)

#define ORBENVAILE_WIRE_CURTAIN_REQUEST(F) F(bool, up, "up")
ORBENVAILE_WIRE_RECORD(CurtainRequest, ORBENVAILE_WIRE_CURTAIN_REQUEST)

#define ORBENVAILE_WIRE_CURTAIN_STATE(F)            \
    F(bool, up, "up")                               \
    F(std::optional<std::string>, refusal, "refusal")
ORBENVAILE_WIRE_RECORD(CurtainState, ORBENVAILE_WIRE_CURTAIN_STATE)

#define ORBENVAILE_WIRE_CAMERA_STATE(F)             \
    F(std::uint8_t, source, "source")               \
    F(bool, on, "on")                               \
    F(std::optional<std::string>, name, "name")
ORBENVAILE_WIRE_RECORD(CameraState, ORBENVAILE_WIRE_CAMERA_STATE)

#define ORBENVAILE_WIRE_RING_END(F) F(bool, answered_elsewhere, "answeredElsewhere")
ORBENVAILE_WIRE_RECORD(RingEnd, ORBENVAILE_WIRE_RING_END)

}  // namespace orbenvaile::wire
