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

    // The bodies follow Member's definition: a vector of an incomplete type may be named here
    // but not yet built or destroyed.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(std::uint64_t u);
    Value(std::int64_t i);
    Value(double d);
    Value(std::string s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    static Value object();
    static Value array();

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
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
};

inline Value::Value() : v_(nullptr) {}
inline Value::Value(std::nullptr_t) : v_(nullptr) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::uint64_t u) : v_(u) {}
inline Value::Value(std::int64_t i) : v_(nullptr) {
    if (i >= 0) v_ = static_cast<std::uint64_t>(i);
    else v_ = i;
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::object() { return Value(Object{}); }
inline Value Value::array() { return Value(Array{}); }

}  // namespace orbenvaile::wire::json
