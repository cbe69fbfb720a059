#include "orbenvaile/session/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace orbenvaile::session {
namespace {

constexpr std::string_view mapped_prefix = "::ffff:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-cased, with an IPv4-mapped prefix in front of a dotted address taken off.
std::string normalise(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (s.starts_with(mapped_prefix) && s.find('.', mapped_prefix.size()) != std::string::npos) {
        s.erase(0, mapped_prefix.size());
    }
    return s;
}

// Digits after an optional '+'; large values saturate, since only small ones are ever compared.
std::optional<std::uint64_t> read_decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v > 0xFFFFFFFFull ? v : v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Exactly four dot-separated decimal numbers.
std::optional<std::array<std::uint64_t, 4>> read_dotted(std::string_view s) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t n = 0;
    while (true) {
        const std::size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (n == 4) return std::nullopt;
        const auto v = read_decimal(part);
        if (!v) return std::nullopt;
        parts[n++] = *v;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    if (n != 4) return std::nullopt;
    return parts;
}

// A hexadecimal number after an optional '+' that fits in 16 bits.
std::optional<std::uint16_t> read_hex16(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        const int h = hex_value(c);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(h);
        if (v > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& b) {
    for (std::size_t i = 0; i < 10; ++i) {
        if (b[i] != 0) return false;
    }
    return b[10] == 0xFF && b[11] == 0xFF;
}

std::string dotted(const std::uint8_t* b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

std::string hex_word(std::uint16_t w) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(w));
    return buf;
}

}  // namespace

std::string ip_text(const IpAddress& ip) {
    if (ip.family == IpAddress::Family::v4) return dotted(ip.bytes.data());
    if (is_v4_mapped(ip.bytes)) return dotted(ip.bytes.data() + 12);

    std::array<std::uint16_t, 8> words{};
    for (std::size_t i = 0; i < 8; ++i) {
        words[i] = static_cast<std::uint16_t>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
    }
    // The longest run of two or more zero words is shortened to "::"; the first one on a tie.
    std::size_t best_at = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > best_len) {
            best_at = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) best_at = 8;

    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_at) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        out += hex_word(words[i]);
    }
    return out;
}

bool is_loopback(std::string_view text) {
    const std::string s = normalise(text);
    if (s == "::1") return true;
    const auto v4 = read_dotted(s);
    return v4 && (*v4)[0] == 127;
}

bool is_local_network(std::string_view text) {
    const std::string s = normalise(text);
    if (const auto v4 = read_dotted(s)) {
        const std::uint64_t a = (*v4)[0], b = (*v4)[1];
        return a == 10 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
    }
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const auto first = read_hex16(std::string_view(s).substr(0, colon));
    if (!first) return false;
    // Link-local fe80::/10 and unique local fc00::/7.
    return (*first >= 0xfe80 && *first <= 0xfebf) || (*first >= 0xfc00 && *first <= 0xfdff);
}

std::string address_group(std::string_view text) {
    const std::size_t space = text.find(' ');
    const std::string first_word(text.substr(0, space));
    in6_addr addr{};
    if (inet_pton(AF_INET6, first_word.c_str(), &addr) != 1) return std::string(text);
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = addr.s6_addr[i];
    if (is_v4_mapped(b)) return std::string(text);

    std::string group;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) group += ':';
        group += hex_word(static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]));
    }
    group += "::/64";
    if (space != std::string_view::npos) group += text.substr(space);
    return group;
}

std::optional<SocketAddress> find_by_group(std::span<const SocketAddress> addresses, std::string_view group) {
    for (const SocketAddress& a : addresses) {
        if (address_group(ip_text(a.ip)) == group) return a;
    }
    return std::nullopt;
}

}  // namespace orbenvaile::session
