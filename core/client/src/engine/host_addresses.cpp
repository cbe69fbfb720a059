#include "orbenvaile/client/engine/host_addresses.hpp"

#include <algorithm>
#include <charconv>

#include "orbenvaile/session/address.hpp"

namespace orbenvaile::client::engine {

std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
    }
    std::uint16_t port_number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(host), error);
    if (error) return std::nullopt;
    if (address.is_v4() != (text.front() != '[')) return std::nullopt;
    if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
    return asio::ip::udp::endpoint(address, port_number);
}

std::string socket_address_text(const asio::ip::address& address, std::uint16_t port) {
    const std::string ip = address.to_string();
    return (address.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

std::string ip_text(const asio::ip::address& address) {
    if (address.is_v4()) return session::ip_text(session::IpAddress::v4(address.to_v4().to_bytes()));
    return session::ip_text(session::IpAddress::v6(address.to_v6().to_bytes()));
}

std::string peer_address_text(const asio::ip::address& address, std::uint16_t port) {
    const std::string ip = ip_text(address);
    return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

bool RecentSenders::contains(const asio::ip::udp::endpoint& address) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; });
}

void RecentSenders::remove(const asio::ip::udp::endpoint& address) {
    std::erase_if(entries_, [&](const Entry& e) { return e.address == address; });
}

void RecentSenders::record(const asio::ip::udp::endpoint& address, std::uint64_t now_us) {
    const std::string group = session::address_group(ip_text(address.address()));
    std::size_t same_group = 0;
    const Entry* first_of_group = nullptr;
    for (const Entry& e : entries_) {
        if (e.group != group) continue;
        if (first_of_group == nullptr) first_of_group = &e;
        ++same_group;
    }
    if (same_group >= kMaxPerGroup) {
        remove(asio::ip::udp::endpoint(first_of_group->address));
    } else if (entries_.size() >= kMaxEntries) {
        // The most crowded group, the earliest on a tie, loses its first-listed address.
        struct Crowd {
            std::string group;
            asio::ip::udp::endpoint first;
            std::size_t count;
        };
        std::vector<Crowd> crowds;
        for (const Entry& e : entries_) {
            auto it = std::find_if(crowds.begin(), crowds.end(), [&](const Crowd& c) { return c.group == e.group; });
            if (it == crowds.end()) crowds.push_back({e.group, e.address, 1});
            else ++it->count;
        }
        const Crowd* largest = &crowds.front();
        for (const Crowd& c : crowds) {
            if (c.count > largest->count) largest = &c;
        }
        remove(asio::ip::udp::endpoint(largest->first));
    }
    entries_.push_back({address, group, now_us});
}

void RecentSenders::expire(std::uint64_t now_us) {
    std::erase_if(entries_, [&](const Entry& e) { return e.at_us + kKeepUs <= now_us; });
}

std::optional<std::uint64_t> RecentSenders::next_deadline() const {
    std::optional<std::uint64_t> earliest;
    for (const Entry& e : entries_) {
        const std::uint64_t due = e.at_us + kKeepUs;
        if (!earliest || due < *earliest) earliest = due;
    }
    return earliest;
}

}  // namespace orbenvaile::client::engine
