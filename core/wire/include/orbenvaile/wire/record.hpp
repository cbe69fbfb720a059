// How a control-message record is declared: once, as a list of (type, member, JSON key) rows
// that expands into the struct and into the field table the writer and the reader walk.
#pragma once

#include <string_view>
#include <tuple>

namespace orbenvaile::wire {

template <class R, class T>
struct Field {
    using Record = R;
    using Type = T;
    std::string_view key;
    T R::*member;
};

// The one-field wrapper around every payload: in JSON the object {"_0": payload}.
template <class T>
struct CaseOwned {
    T _0{};
    bool operator==(const CaseOwned&) const = default;
    static constexpr auto fields() { return std::tuple{Field<CaseOwned, T>{"_0", &CaseOwned::_0}}; }
};

}  // namespace orbenvaile::wire

#define ORBENVAILE_WIRE_MEMBER(type, name, key) type name{};
#define ORBENVAILE_WIRE_FIELD(type, name, key) ::orbenvaile::wire::Field<Self, type>{key, &Self::name},

// ORBENVAILE_WIRE_RECORD(Name, ROWS, extra declarations...): ROWS(F) lists F(type, member, "key")
// in declared order, which is also the order of the record's positional array form.
#define ORBENVAILE_WIRE_RECORD(Name, ROWS, ...)                \
    struct Name {                                              \
        ROWS(ORBENVAILE_WIRE_MEMBER)                           \
        __VA_ARGS__                                            \
        bool operator==(const Name&) const = default;          \
        static constexpr auto fields() {                       \
            using Self = Name;                                 \
            return std::tuple{ROWS(ORBENVAILE_WIRE_FIELD)};    \
        }                                                      \
    };
