// The typed values of directory document fields and their JSON encoding in the document
// database's REST interface. Decoding is lenient about unknown shapes (left out) and strict about
// known kinds with a payload of the wrong JSON type (refused whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orbenvaile/client/http/json.hpp"

namespace orbenvaile::client {

struct FirestoreValue;
// A document's fields, or a map value's: unique keys kept in byte order.
using Fields = std::map<std::string, FirestoreValue>;

struct FirestoreValue {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    struct Bool {
        bool value = false;
        bool operator==(const Bool&) const = default;
    };
    struct Integer {
        std::int64_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    struct Double {
        double value = 0;
        bool operator==(const Double&) const = default;
    };
    struct String {
        std::string value;
        bool operator==(const String&) const = default;
    };
    struct Timestamp {
        std::int64_t ms = 0;  // since 1970-01-01T00:00:00Z
        bool operator==(const Timestamp&) const = default;
    };
    // Their comparisons are defined below, once FirestoreValue is complete.
    struct Array {
        std::vector<FirestoreValue> items;
        bool operator==(const Array& other) const;
    };
    struct Map {
        Fields fields;
        bool operator==(const Map& other) const;
    };

    std::variant<Null, Bool, Integer, Double, String, Timestamp, Array, Map> value;

    // A deep copy (values own their payloads).
    FirestoreValue clone() const { return *this; }

    const std::string* as_string() const;
    const bool* as_bool() const;
    const std::int64_t* as_integer() const;
    const std::int64_t* as_timestamp() const;
    const Array* as_array() const;
    const Map* as_map() const;

    bool operator==(const FirestoreValue&) const = default;
};

inline bool FirestoreValue::Array::operator==(const Array& other) const { return items == other.items; }
inline bool FirestoreValue::Map::operator==(const Map& other) const { return fields == other.fields; }

namespace firestore {

// {"<kind>Value": payload}, e.g. {"integerValue":"-5"}, {"doubleValue":null} for NaN.
http::Json encode_value(const FirestoreValue& value);
http::Json encode_fields(const Fields& fields);
FirestoreValue string_array_value(std::vector<std::string> texts);

// Milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string format_timestamp(std::int64_t ms);
// The accepted timestamp syntax (see the decoding rules); nothing when it does not fit.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

}  // namespace firestore

namespace rt {

std::optional<FirestoreValue> value_to_record(const http::Json& value);
// Members that decode, keyed as given; anything but an object gives no fields.
Fields decode_fields(const http::Json* value);
bool find_null_value(const http::Json& object);

}  // namespace rt

// The decimal value of the ASCII digits text[from, to): nothing for an empty or inverted range or
// any other byte.
std::optional<std::int64_t> parse_i64(std::string_view text, std::size_t from, std::size_t to);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace orbenvaile::client
