#include "KTWelkorLite/Json.hpp"

#include <charconv>
#include <cmath>

#include "KTWelkorLite/Errors.hpp"

namespace KTWelkorLite {

std::string snakeCase(std::string_view camel) {
    // A word starts at an upper-case letter after a lower-case one or a digit, and at the last
    // capital of a run that a lower-case letter follows: installationID -> installation_id.
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    std::string out;
    for (std::size_t i = 0; i < camel.size(); ++i) {
        const char c = camel[i];
        if (upper(c)) {
            const bool afterLower = i > 0 && lower(camel[i - 1]);
            const bool endsRun = i > 0 && upper(camel[i - 1]) && i + 1 < camel.size() && lower(camel[i + 1]);
            if (afterLower || endsRun) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

void writeString(const std::string& text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void writeDouble(double value, std::string& out) {
    if (!std::isfinite(value)) throw WelkorError::invalidProperty("Numbers must be finite");
    if (value == 0) {
        out += '0';
        return;
    }
    char buffer[64];
    // The shortest text that reads back as the same double: 2500, 0.1, 1e+25.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void writeJson(const nlohmann::json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_float: writeDouble(value.get<double>(), out); break;
        case nlohmann::json::value_t::string: writeString(value.get_ref<const std::string&>(), out); break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                writeJson(item, out);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            // nlohmann keeps object members in a std::map: already in ascending key order.
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                writeString(key, out);
                out += ':';
                writeJson(item, out);
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: throw WelkorError::invalidProperty("Unsupported JSON value");
    }
}

std::string writeJson(const nlohmann::json& value) {
    std::string out;
    writeJson(value, out);
    return out;
}

}  // namespace KTWelkorLite
