#include "orbenvaile/client/firestore/value.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "orbenvaile/client/identity/numbers.hpp"

namespace orbenvaile::client {

using http::Json;

namespace {

template <class Case>
const Case* get(const FirestoreValue& v) {
    return std::get_if<Case>(&v.value);
}

std::optional<std::int64_t> integer_payload(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_string()) return parse_integer_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

struct Civil {
    std::int64_t year, month, day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

const std::string* FirestoreValue::as_string() const {
    const auto* s = get<String>(*this);
    return s ? &s->value : nullptr;
}
const bool* FirestoreValue::as_bool() const {
    const auto* b = get<Bool>(*this);
    return b ? &b->value : nullptr;
}
const std::int64_t* FirestoreValue::as_integer() const {
    const auto* i = get<Integer>(*this);
    return i ? &i->value : nullptr;
}
const std::int64_t* FirestoreValue::as_timestamp() const {
    const auto* t = get<Timestamp>(*this);
    return t ? &t->ms : nullptr;
}
const FirestoreValue::Array* FirestoreValue::as_array() const { return get<Array>(*this); }
const FirestoreValue::Map* FirestoreValue::as_map() const { return get<Map>(*this); }

std::optional<std::int64_t> parse_i64(std::string_view text, std::size_t from, std::size_t to) {
    if (to < from || to > text.size() || from == to) return std::nullopt;
    std::int64_t out = 0;
    for (std::size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (out > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        out = out * 10 + (c - '0');
    }
    return out;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    const std::int64_t yy = m <= 2 ? y - 1 : y;
    const std::int64_t era = floor_div(yy, 400);
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace firestore {

std::string format_timestamp(std::int64_t t) {
    const std::int64_t millis = t - floor_div(t, 1000) * 1000;
    const std::int64_t seconds = floor_div(t, 1000);
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t in_day = seconds - days * 86400;
    const Civil c = civil_from_days(days);
    char buf[128];  // room for any 64-bit field, so the format is never cut
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day),
                  static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                  static_cast<long long>(in_day % 60), static_cast<long long>(millis));
    return buf;
}

std::optional<std::int64_t> parse_timestamp(std::string_view s) {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const auto year = parse_i64(s, 0, 4);
    const auto month = parse_i64(s, 5, 7);
    const auto day = parse_i64(s, 8, 10);
    const auto hour = parse_i64(s, 11, 13);
    const auto minute = parse_i64(s, 14, 16);
    const auto second = parse_i64(s, 17, 19);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (s[i] == '.') {
        ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
        for (std::size_t k = 0; k < 3; ++k) {
            millis = millis * 10 + (start + k < i ? s[start + k] - '0' : 0);
        }
    }
    const std::string_view zone = s.substr(i);
    std::int64_t offset_minutes = 0;
    if (zone == "Z" || zone == "z") {
        offset_minutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto oh = parse_integer_text(zone.substr(1, 2));
        const auto om = parse_integer_text(zone.substr(4, 2));
        if (!oh || !om) return std::nullopt;
        offset_minutes = (zone[0] == '+' ? 1 : -1) * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    const std::int64_t secs =
        days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
    return secs * 1000 + millis;
}

Json encode_value(const FirestoreValue& v) {
    return std::visit(
        [](const auto& c) -> Json {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, FirestoreValue::Null>) {
                return Json{{"nullValue", nullptr}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::Bool>) {
                return Json{{"booleanValue", c.value}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::Integer>) {
                return Json{{"integerValue", std::to_string(c.value)}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::Double>) {
                return Json{{"doubleValue", std::isfinite(c.value) ? Json(c.value) : Json(nullptr)}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::String>) {
                return Json{{"stringValue", c.value}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::Timestamp>) {
                return Json{{"timestampValue", format_timestamp(c.ms)}};
            } else if constexpr (std::is_same_v<T, FirestoreValue::Array>) {
                Json values = Json::array();
                for (const auto& item : c.items) values.push_back(encode_value(item));
                return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
            } else {
                return Json{{"mapValue", Json{{"fields", encode_fields(c.fields)}}}};
            }
        },
        v.value);
}

Json encode_fields(const Fields& fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields) out[key] = encode_value(value);
    return out;
}

FirestoreValue string_array_value(std::vector<std::string> texts) {
    FirestoreValue::Array array;
    array.items.reserve(texts.size());
    for (auto& t : texts) array.items.push_back(FirestoreValue{FirestoreValue::String{std::move(t)}});
    return FirestoreValue{std::move(array)};
}

}  // namespace firestore

namespace rt {

std::optional<FirestoreValue> value_to_record(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    using V = FirestoreValue;
    if (const auto it = v.find("stringValue"); it != v.end()) {
        if (!it->is_string()) return std::nullopt;
        return V{V::String{it->get<std::string>()}};
    }
    if (const auto it = v.find("booleanValue"); it != v.end()) {
        if (!it->is_boolean()) return std::nullopt;
        return V{V::Bool{it->get<bool>()}};
    }
    if (const auto it = v.find("integerValue"); it != v.end()) {
        const auto n = integer_payload(*it);
        if (!n) return std::nullopt;
        return V{V::Integer{*n}};
    }
    if (const auto it = v.find("doubleValue"); it != v.end()) {
        if (!it->is_number()) return std::nullopt;
        return V{V::Double{it->get<double>()}};
    }
    if (const auto it = v.find("timestampValue"); it != v.end()) {
        if (!it->is_string()) return std::nullopt;
        const auto ms = firestore::parse_timestamp(it->get_ref<const std::string&>());
        if (!ms) return std::nullopt;
        return V{V::Timestamp{*ms}};
    }
    if (const auto it = v.find("arrayValue"); it != v.end()) {
        V::Array array;
        if (it->is_object()) {
            if (const auto values = it->find("values"); values != it->end() && values->is_array()) {
                for (const Json& element : *values) {
                    if (auto item = value_to_record(element)) array.items.push_back(std::move(*item));
                }
            }
        }
        return V{std::move(array)};
    }
    if (const auto it = v.find("mapValue"); it != v.end()) {
        const Json* fields = nullptr;
        if (it->is_object()) {
            if (const auto f = it->find("fields"); f != it->end()) fields = &*f;
        }
        return V{V::Map{decode_fields(fields)}};
    }
    if (find_null_value(v)) return V{V::Null{}};
    return std::nullopt;
}

Fields decode_fields(const Json* value) {
    Fields out;
    if (!value || !value->is_object()) return out;
    for (const auto& [key, member] : value->items()) {
        if (auto decoded = value_to_record(member)) out.emplace(key, std::move(*decoded));
    }
    return out;
}

bool find_null_value(const Json& object) { return object.is_object() && object.contains("nullValue"); }

}  // namespace rt
}  // namespace orbenvaile::client
