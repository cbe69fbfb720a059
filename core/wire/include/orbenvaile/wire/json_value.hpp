// The JSON document tree that the control-message writer builds before writing text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orbenvaile::wire::json {

struct Member;

class Value {
public:
    using Array = std::vector<Value>;
    // Members keep insertion order here; the text writer sorts them.
    using Object = std::vector<Member>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(std::int64_t i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i);
        else v_ = i;
    }
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
    // Only negative integers are held here; zero and above are unsigned.
    const std::int64_t* as_negative() const { return std::get_if<std::int64_t>(&v_); }
    const double* as_double() const { return std::get_if<double>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }

    // Object building; the caller keeps keys unique.
    void insert(std::string key, Value value);
    void push_back(Value value);

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_{nullptr};
};

struct Member {
    std::string key;
    Value value;
};

}  // namespace orbenvaile::wire::json
