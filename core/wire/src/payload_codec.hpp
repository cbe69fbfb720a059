// Writing and reading of every field kind, driven by the records' field tables. Private to
// the control-message writer and reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/wire/base64.hpp"
#include "orbenvaile/wire/control_payloads.hpp"
#include "orbenvaile/wire/json_reader.hpp"
#include "orbenvaile/wire/json_value.hpp"

namespace orbenvaile::wire::codec {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <>
struct IsList<Bytes> : std::false_type {};  // bytes are base64 text, not a list

template <class T>
concept RecordType = requires { T::fields(); };

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T t) { names_of(t); };

template <class T>
constexpr bool is_int_field = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// ---- Writing ---------------------------------------------------------------------------------

template <class T>
bool encode(const T& v, json::Value& out);

template <RecordType R>
bool encode_record(const R& record, json::Value& out) {
    out = json::Value::object();
    bool ok = true;
    std::apply(
        [&](const auto&... field) {
            const auto one = [&](const auto& f) {
                if (!ok) return;
                const auto& member = record.*(f.member);
                using M = std::remove_cvref_t<decltype(member)>;
                json::Value v;
                if constexpr (IsOptional<M>::value) {
                    if (!member) return;  // absent optionals are left out, never null
                    ok = encode(*member, v);
                } else {
                    ok = encode(member, v);
                }
                if (ok) out.insert(std::string(f.key), std::move(v));
            };
            (one(field), ...);
        },
        R::fields());
    return ok;
}

template <class T>
bool encode(const T& v, json::Value& out) {
    if constexpr (std::is_same_v<T, bool>) {
        out = json::Value(v);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(v)) return false;
        out = json::Value(v);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        out = json::Value(v);
    } else if constexpr (is_int_field<T>) {
        static_assert(std::is_unsigned_v<T>);
        out = json::Value(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        out = json::Value(v);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        out = json::Value(base64::encode(v));
    } else if constexpr (IsList<T>::value) {
        out = json::Value::array();
        for (const auto& e : v) {
            json::Value ev;
            if (!encode(e, ev)) return false;
            out.push_back(std::move(ev));
        }
    } else if constexpr (NamedEnum<T>) {
        out = json::Value(std::string(names_of(v)[static_cast<std::size_t>(v)]));
    } else if constexpr (std::is_same_v<T, InputEvent>) {
        const std::size_t index = v.value.index();
        json::Value inner;
        const bool ok = std::visit([&](const auto& c) { return encode_record(c, inner); }, v.value);
        if (!ok) return false;
        out = json::Value::object();
        out.insert(std::string(InputEvent::kCaseKeys[index]), std::move(inner));
    } else {
        static_assert(RecordType<T>);
        return encode_record(v, out);
    }
    return true;
}

// ---- Reading ---------------------------------------------------------------------------------

template <class T>
bool read_value(json::JsonReader& r, T& out);

template <class T>
bool read_integer(json::JsonReader& r, T& out) {
    json::NumberToken n;
    if (!r.read_number(n) || !n.integer) return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (n.negative || n.magnitude > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(n.magnitude);
    } else {
        static_assert(std::is_same_v<T, std::int64_t>);
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (n.negative) {
            if (n.magnitude > kMinMagnitude) return false;
            out = n.magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(n.magnitude);
        } else {
            if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            out = static_cast<std::int64_t>(n.magnitude);
        }
    }
    return true;
}

// A name from a fixed set: "down", or the one-key object {"down":null}.
template <NamedEnum E>
bool read_enum(json::JsonReader& r, E& out) {
    std::string name;
    if (r.peek() == '{') {
        r.consume('{');
        if (!r.enter()) return false;
        if (!r.read_string(name) || !r.consume(':') || !r.read_null() || !r.consume('}')) return false;
        r.leave();
    } else if (!r.read_string(name)) {
        return false;
    }
    const auto names = names_of(E{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

template <RecordType R, std::size_t... I>
bool read_field_at(json::JsonReader& r, R& record, std::size_t index, std::index_sequence<I...>) {
    constexpr auto fields = R::fields();
    bool ok = false;
    (void)((index == I ? (ok = read_value(r, record.*(std::get<I>(fields).member)), true) : false) || ...);
    return ok;
}

template <RecordType R>
constexpr std::size_t field_count = std::tuple_size_v<decltype(R::fields())>;

template <RecordType R, std::size_t... I>
constexpr std::uint64_t required_mask(std::index_sequence<I...>) {
    constexpr auto fields = R::fields();
    std::uint64_t mask = 0;
    ((mask |= IsOptional<typename std::tuple_element_t<I, decltype(fields)>::Type>::value ? 0 : std::uint64_t{1} << I),
     ...);
    return mask;
}

template <RecordType R, std::size_t... I>
constexpr std::size_t field_index(std::string_view key, std::index_sequence<I...>) {
    constexpr auto fields = R::fields();
    std::size_t found = sizeof...(I);
    (void)((std::get<I>(fields).key == key ? (found = I, true) : false) || ...);
    return found;
}

// A record as an object (any member order, unknown keys skipped, a field twice refused) or as
// a positional array of its fields in declared order.
template <RecordType R>
bool read_record(json::JsonReader& r, R& out) {
    constexpr std::size_t n = field_count<R>;
    static_assert(n <= 64);
    using Seq = std::make_index_sequence<n>;
    constexpr std::uint64_t required = required_mask<R>(Seq{});
    out = R{};
    const char open = r.peek();
    if (open != '{' && open != '[') return false;
    r.consume(open);
    if (!r.enter()) return false;
    std::uint64_t seen = 0;
    if (open == '{') {
        if (!r.consume('}')) {
            std::string key;
            for (;;) {
                key.clear();
                if (!r.read_string(key) || !r.consume(':')) return false;
                const std::size_t index = field_index<R>(key, Seq{});
                if (index == n) {
                    if (!r.skip_value()) return false;
                } else {
                    const std::uint64_t bit = std::uint64_t{1} << index;
                    if (seen & bit) return false;
                    seen |= bit;
                    if (!read_field_at(r, out, index, Seq{})) return false;
                }
                if (r.consume(',')) continue;
                if (r.consume('}')) break;
                return false;
            }
        }
    } else {
        std::size_t index = 0;
        if (!r.consume(']')) {
            for (;;) {
                if (index == n) return false;  // more elements than fields
                if (!read_field_at(r, out, index, Seq{})) return false;
                seen |= std::uint64_t{1} << index;
                ++index;
                if (r.consume(',')) continue;
                if (r.consume(']')) break;
                return false;
            }
        }
    }
    r.leave();
    return (seen & required) == required;
}

// The input event: exactly one member naming the case, its value the case's wrapper.
inline bool read_input(json::JsonReader& r, InputEvent& out) {
    if (!r.consume('{') || !r.enter()) return false;
    std::string key;
    if (!r.read_string(key) || !r.consume(':')) return false;
    bool ok = false;
    if (key == InputEvent::kCaseKeys[0]) {
        CaseOwned<Pointer> c;
        ok = read_record(r, c);
        out.value = std::move(c);
    } else if (key == InputEvent::kCaseKeys[1]) {
        CaseOwned<Scroll> c;
        ok = read_record(r, c);
        out.value = std::move(c);
    } else if (key == InputEvent::kCaseKeys[2]) {
        CaseOwned<Key> c;
        ok = read_record(r, c);
        out.value = std::move(c);
    } else if (key == InputEvent::kCaseKeys[3]) {
        CaseOwned<std::string> c;
        ok = read_record(r, c);
        out.value = std::move(c);
    }
    if (!ok || !r.consume('}')) return false;
    r.leave();
    return true;
}

template <class T>
bool read_value(json::JsonReader& r, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (std::is_same_v<T, double>) {
        json::NumberToken n;
        return r.read_number(n) && json::number_to_double(n, out);
    } else if constexpr (is_int_field<T>) {
        return read_integer(r, out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.clear();
        return r.read_string(out);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        std::string text;
        if (!r.read_string(text)) return false;
        auto bytes = base64::decode(text);
        if (!bytes) return false;
        out = std::move(*bytes);
        return true;
    } else if constexpr (IsOptional<T>::value) {
        if (r.peek() == 'n') {
            out.reset();
            return r.read_null();
        }
        typename T::value_type v{};
        if (!read_value(r, v)) return false;
        out = std::move(v);
        return true;
    } else if constexpr (IsList<T>::value) {
        out.clear();
        if (!r.consume('[') || !r.enter()) return false;
        if (!r.consume(']')) {
            for (;;) {
                typename T::value_type e{};
                if (!read_value(r, e)) return false;
                out.push_back(std::move(e));
                if (r.consume(',')) continue;
                if (r.consume(']')) break;
                return false;
            }
        }
        r.leave();
        return true;
    } else if constexpr (NamedEnum<T>) {
        return read_enum(r, out);
    } else if constexpr (std::is_same_v<T, InputEvent>) {
        return read_input(r, out);
    } else {
        static_assert(RecordType<T>);
        return read_record(r, out);
    }
}

}  // namespace orbenvaile::wire::codec
