// The control message: one of 31 kinds, each carrying one payload record, written on the wire as
// {"<kind key>":{"_0":<payload>}} in one canonical text and read strictly.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/wire/control_payloads.hpp"
#include "orbenvaile/wire/json_value.hpp"

// The kinds in their fixed order (the order is the kind's number; only the key is sent).
#define ORBENVAILE_CONTROL_KINDS(K)        \
    K(Hello, "hello")                      \
    K(Auth, "auth")                        \
    K(ViewSize, "resize")                  \
    K(Ping, "ping")                        \
    K(InputEvent, "input")                 \
    K(Challenge, "challenge")              \
    K(Welcome, "welcome")                  \
    K(StreamInfo, "stream")                \
    K(PathUpdate, "path")                  \
    K(Pong, "pong")                        \
    K(Failure, "failure")                  \
    K(Pending, "pending")                  \
    K(AudioState, "audio")                 \
    K(Clipboard, "clipboard")              \
    K(ViewState, "view")                   \
    K(FileChunk, "file")                   \
    K(FileAck, "fileAck")                  \
    K(FrameRatePolicy, "frameRate")        \
    K(ControlStatus, "controlStatus")      \
    K(Share, "share")                      \
    K(Draw, "draw")                        \
    K(WatchLoad, "watchLoad")              \
    K(SystemLoad, "load")                  \
    K(AccessOffer, "access")               \
    K(AccessProof, "accessProof")          \
    K(Codecs, "codecs")                    \
    K(CallAdd, "callAdd")                  \
    K(CurtainRequest, "curtain")           \
    K(CurtainState, "curtainState")        \
    K(CameraState, "cameraState")          \
    K(RingEnd, "ringEnd")

namespace orbenvaile::wire {

namespace detail {
template <class... T>
struct VariantAfterVoid;
template <class... T>
struct VariantAfterVoid<void, T...> {
    using type = std::variant<T...>;
};
}  // namespace detail

#define ORBENVAILE_CONTROL_ALTERNATIVE(P, key) , CaseOwned<P>
using ControlMessageValue =
    detail::VariantAfterVoid<void ORBENVAILE_CONTROL_KINDS(ORBENVAILE_CONTROL_ALTERNATIVE)>::type;
#undef ORBENVAILE_CONTROL_ALTERNATIVE

#define ORBENVAILE_CONTROL_KEY(P, key) key,
inline constexpr std::array<std::string_view, std::variant_size_v<ControlMessageValue>> kControlKindKeys{
    ORBENVAILE_CONTROL_KINDS(ORBENVAILE_CONTROL_KEY)};
#undef ORBENVAILE_CONTROL_KEY

static_assert(kControlKindKeys.size() == 31);

namespace detail {
template <class P, std::size_t... I>
constexpr std::size_t kind_index(std::index_sequence<I...>) {
    std::size_t found = sizeof...(I);
    ((std::is_same_v<std::variant_alternative_t<I, ControlMessageValue>, CaseOwned<P>> ? (void)(found = I) : (void)0),
     ...);
    return found;
}
}  // namespace detail

// The kind number of a payload type (31 for a type that is no payload).
template <class P>
inline constexpr std::size_t kind_of =
    detail::kind_index<P>(std::make_index_sequence<std::variant_size_v<ControlMessageValue>>{});

template <class P>
concept ControlPayload = kind_of<P> < kControlKindKeys.size();

class ControlMessage {
public:
    template <ControlPayload P>
    ControlMessage(P payload) : value_(std::in_place_index<kind_of<P>>, CaseOwned<P>{std::move(payload)}) {}
    explicit ControlMessage(ControlMessageValue value) : value_(std::move(value)) {}

    std::size_t kind() const { return value_.index(); }
    std::string_view key() const { return kControlKindKeys[value_.index()]; }
    const ControlMessageValue& value() const { return value_; }
    ControlMessageValue& value() { return value_; }

    // The payload when the message is of that kind, else null.
    template <ControlPayload P>
    const P* get() const {
        const auto* c = std::get_if<CaseOwned<P>>(&value_);
        return c ? &c->_0 : nullptr;
    }
    template <ControlPayload P>
    P* get() {
        auto* c = std::get_if<CaseOwned<P>>(&value_);
        return c ? &c->_0 : nullptr;
    }

    bool operator==(const ControlMessage&) const = default;

private:
    ControlMessageValue value_;
};

enum class EncodeError { NonFiniteDouble };
std::string_view describe(EncodeError e);

// A refused frame. It carries nothing: every refusal is reported with one text.
struct Refusal {
    bool operator==(const Refusal&) const = default;
};

namespace json {

// The message's document tree; fails when a floating-point field anywhere is NaN or infinite.
Result<Value, EncodeError> to_value(const ControlMessage& message);
// The hello payload's object alone, as the handshake transcript takes it. Cannot fail: a hello
// holds no floating-point field.
Value hello_to_value(const Hello& hello);

// Reads one frame payload into a message, or refuses it.
Result<ControlMessage, Refusal> from_slice(ByteView payload);
Result<ControlMessage, Refusal> from_slice(std::string_view payload);

// The kind number of a key, compared byte for byte.
std::optional<std::size_t> variant_index(std::string_view key);

}  // namespace json
}  // namespace orbenvaile::wire
