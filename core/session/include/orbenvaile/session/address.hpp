// Address rules on text: what counts as this Mac, what counts as its local network, and which
// addresses belong together. They work on text so that the same rule applies to a socket's peer
// address and to an address a person typed. An address text may be followed by a space and more
// words, as in "{address} (relay)".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orbenvaile::session {

// An IP address as raw network-order bytes; an IPv4 address uses the first four.
struct IpAddress {
    enum class Family : std::uint8_t { v4, v6 };
    Family family = Family::v4;
    std::array<std::uint8_t, 16> bytes{};

    static IpAddress v4(std::array<std::uint8_t, 4> b) {
        IpAddress a;
        a.family = Family::v4;
        for (std::size_t i = 0; i < 4; ++i) a.bytes[i] = b[i];
        return a;
    }
    static IpAddress v6(std::array<std::uint8_t, 16> b) {
        IpAddress a;
        a.family = Family::v6;
        a.bytes = b;
        return a;
    }
    bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
};

// IPv4 in dotted decimal; IPv6 in the standard compressed lower-case notation, except that an
// IPv4-mapped address is written as the IPv4 address it carries.
std::string ip_text(const IpAddress& ip);

bool is_loopback(std::string_view text);
bool is_local_network(std::string_view text);

// An IPv6 peer counts by its /64 prefix ("2001:db8:5:7::/64", followed by any further words of
// the text); any other text is its own group.
std::string address_group(std::string_view text);

// The first address whose group is `group`.
std::optional<SocketAddress> find_by_group(std::span<const SocketAddress> addresses, std::string_view group);

}  // namespace orbenvaile::session
