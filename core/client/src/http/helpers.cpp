#include "orbenvaile/client/http/helpers.hpp"

#include <algorithm>
#include <chrono>

#include "orbenvaile/client/http/json.hpp"

namespace orbenvaile::client {

namespace http {

std::string read_error_body(std::uint16_t status, ByteView body) {
    if (const auto json = parse_json(body); json && json->is_object()) {
        const auto it = json->find("error");
        if (it != json->end() && it->is_string()) return it->get<std::string>();
    }
    return "HTTP " + std::to_string(status);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && keep.find(ch) != std::string_view::npos);
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string form_encode(std::vector<std::pair<std::string, std::string>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += percent_encode(key);
        out.push_back('=');
        out += percent_encode(value);
    }
    return out;
}

}  // namespace http

std::int64_t epoch_ms(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::int64_t now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

}  // namespace orbenvaile::client
