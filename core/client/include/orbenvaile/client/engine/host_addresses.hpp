// Socket addresses as the host engine meets them: the options' "address:port" texts, the text
// rules' form of a peer's IP address, and the unknown direct senders it has heard from lately.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine {

// "a.b.c.d:port" or "[v6]:port"; nothing for anything else.
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// "a.b.c.d:port" or "[v6]:port".
std::string socket_address_text(const asio::ip::address& address, std::uint16_t port);

// The peer's IP address as the address rules read it (an IPv4-mapped IPv6 address as IPv4).
std::string ip_text(const asio::ip::address& address);

// A viewer's address as the host reports it: `ip_text`, a colon and the port, an IPv6 address in
// brackets ("10.0.0.5:52114", "[fe80::1]:52114").
std::string peer_address_text(const asio::ip::address& address, std::uint16_t port);

// Unknown direct senders that passed the reach rule in the last 5 s, so that the rule does not run
// for every datagram of a sender. It never holds more than 16 entries, nor more than 4 of one
// address group (an IPv4 address, or an IPv6 /64).
class RecentSenders {
public:
    static constexpr std::uint64_t kKeepUs = 5'000'000;
    static constexpr std::size_t kMaxEntries = 16;
    static constexpr std::size_t kMaxPerGroup = 4;

    struct Entry {
        asio::ip::udp::endpoint address;
        std::string group;
        std::uint64_t at_us = 0;
    };

    bool contains(const asio::ip::udp::endpoint& address) const;
    // Makes room (within the sender's group first, else in the most crowded group) and appends.
    void record(const asio::ip::udp::endpoint& address, std::uint64_t now_us);
    void remove(const asio::ip::udp::endpoint& address);
    // Drops the entries 5 s old or older.
    void expire(std::uint64_t now_us);
    std::optional<std::uint64_t> next_deadline() const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace orbenvaile::client::engine
