#include "orbenvaile/client/google/query.hpp"

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/utf8.hpp"

namespace orbenvaile::client::google {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            raw.push_back(text[i]);
        }
    }
    // Decoded bytes are read as UTF-8; each maximal ill-formed part becomes U+FFFD.
    std::string out;
    out.reserve(raw.size());
    ByteView rest = as_bytes(raw);
    while (!rest.empty()) {
        const Utf8Sequence seq = utf8_sequence(rest);
        const std::size_t len = seq.length == 0 ? 1 : seq.length;
        if (seq.valid) {
            out.append(as_text(rest.first(len)));
        } else {
            out += "\xEF\xBF\xBD";
        }
        rest = rest.subspan(len);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(percent_decode(piece), std::string());
            } else {
                out.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return out;
}

std::vector<std::string> query_values(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [key, value] : pairs)
        if (key == name) out.push_back(value);
    return out;
}

}  // namespace orbenvaile::client::google
