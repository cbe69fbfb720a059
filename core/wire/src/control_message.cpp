#include "orbenvaile/wire/control_message.hpp"

#include "payload_codec.hpp"

namespace orbenvaile::wire {

std::string_view describe(EncodeError e) {
    switch (e) {
        case EncodeError::NonFiniteDouble: return "non-finite double";
    }
    return "non-finite double";
}

namespace json {

Result<Value, EncodeError> to_value(const ControlMessage& message) {
    Value wrapper;
    const bool ok = std::visit([&](const auto& owned) { return codec::encode_record(owned, wrapper); }, message.value());
    if (!ok) return Err(EncodeError::NonFiniteDouble);
    Value root = Value::object();
    root.insert(std::string(message.key()), std::move(wrapper));
    return root;
}

Value hello_to_value(const Hello& hello) {
    Value out;
    [[maybe_unused]] const bool ok = codec::encode_record(hello, out);
    return out;
}

std::optional<std::size_t> variant_index(std::string_view key) {
    for (std::size_t i = 0; i < kControlKindKeys.size(); ++i) {
        if (kControlKindKeys[i] == key) return i;
    }
    return std::nullopt;
}

namespace {

template <std::size_t I>
std::optional<ControlMessage> read_kind(JsonReader& r) {
    std::variant_alternative_t<I, ControlMessageValue> owned;
    if (!codec::read_record(r, owned)) return std::nullopt;
    return ControlMessage(ControlMessageValue(std::in_place_index<I>, std::move(owned)));
}

template <std::size_t... I>
std::optional<ControlMessage> read_kind_at(JsonReader& r, std::size_t kind, std::index_sequence<I...>) {
    std::optional<ControlMessage> out;
    (void)((kind == I ? (out = read_kind<I>(r), true) : false) || ...);
    return out;
}

}  // namespace

Result<ControlMessage, Refusal> from_slice(std::string_view payload) {
    JsonReader r(payload);
    if (!r.consume('{') || !r.enter()) return Err(Refusal{});
    std::string key;
    if (!r.read_string(key)) return Err(Refusal{});
    const std::optional<std::size_t> kind = variant_index(key);
    if (!kind || !r.consume(':')) return Err(Refusal{});
    std::optional<ControlMessage> message =
        read_kind_at(r, *kind, std::make_index_sequence<std::variant_size_v<ControlMessageValue>>{});
    if (!message || !r.consume('}')) return Err(Refusal{});
    r.skip_whitespace();
    if (!r.at_end()) return Err(Refusal{});
    return std::move(*message);
}

Result<ControlMessage, Refusal> from_slice(ByteView payload) { return from_slice(as_text(payload)); }

}  // namespace json
}  // namespace orbenvaile::wire
