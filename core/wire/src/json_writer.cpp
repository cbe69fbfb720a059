#include "orbenvaile/wire/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace orbenvaile::wire::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_unsigned(std::uint64_t v, std::string& out) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), r.ptr);
}

void write_negative(std::int64_t v, std::string& out) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), r.ptr);
}

void write(const Value& v, std::string& out);

void write_object(const Value::Object& members, std::string& out) {
    std::vector<const Member*> sorted;
    sorted.reserve(members.size());
    for (const Member& m : members) sorted.push_back(&m);
    // char_traits<char> compares as unsigned bytes, which is the order the peer's writer uses.
    std::sort(sorted.begin(), sorted.end(),
              [](const Member* a, const Member* b) { return std::string_view(a->key) < std::string_view(b->key); });
    out += '{';
    bool first = true;
    for (const Member* m : sorted) {
        if (!first) out += ',';
        first = false;
        write_string(m->key, out);
        out += ':';
        write(m->value, out);
    }
    out += '}';
}

void write(const Value& v, std::string& out) {
    if (v.is_null()) {
        out += "null";
    } else if (const bool* b = v.as_bool()) {
        out += *b ? "true" : "false";
    } else if (const std::uint64_t* u = v.as_unsigned()) {
        write_unsigned(*u, out);
    } else if (const std::int64_t* i = v.as_negative()) {
        write_negative(*i, out);
    } else if (const double* d = v.as_double()) {
        write_double(*d, out);
    } else if (const std::string* s = v.as_string()) {
        write_string(*s, out);
    } else if (const Value::Array* a = v.as_array()) {
        out += '[';
        for (std::size_t k = 0; k < a->size(); ++k) {
            if (k != 0) out += ',';
            write((*a)[k], out);
        }
        out += ']';
    } else if (const Value::Object* o = v.as_object()) {
        write_object(*o, out);
    }
}

}  // namespace

void write_string(std::string_view utf8, std::string& out) {
    out += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;  // U+007F and everything beyond pass as their own bytes
                }
        }
    }
    out += '"';
}

void write_double(double x, std::string& out) {
    assert(std::isfinite(x));
    if (x == 0) {
        out += std::signbit(x) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits, taken from the scientific form "d.ddde+XX".
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    assert(r.ec == std::errc{});
    const std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    std::size_t k = 0;
    if (sci[k] == '-') ++k;
    for (; k < e_at; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());

    if (std::signbit(x)) out += '-';
    const double mag = std::fabs(x);
    if (mag >= 0.0001 && mag <= 9007199254740992.0) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int abs_e = exponent < 0 ? -exponent : exponent;
    if (abs_e < 10) out += '0';
    write_unsigned(static_cast<std::uint64_t>(abs_e), out);
}

void write_text(const Value& value, Bytes& out) {
    const std::string text = to_text(value);
    out.insert(out.end(), text.begin(), text.end());
}

std::string to_text(const Value& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace orbenvaile::wire::json
