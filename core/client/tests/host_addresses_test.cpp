#include <gtest/gtest.h>

#include "orbenvaile/client/engine/host_addresses.hpp"

namespace orbenvaile::client::engine {
namespace {

using asio::ip::make_address;
using asio::ip::udp;

TEST(SocketAddressText, Table) {
    struct Row {
        const char* text;
        const char* ip;  // nullptr: refused
        std::uint16_t port;
    };
    const Row rows[] = {
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"0.0.0.0:47800", "0.0.0.0", 47800},
        {"[::1]:47800", "::1", 47800},
        {"[::]:0", "::", 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:80x", nullptr, 0},
        {"::1:80", nullptr, 0},
        {"[127.0.0.1]:80", nullptr, 0},
        {"[::1]80", nullptr, 0},
        {"localhost:80", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto parsed = parse_socket_address(r.text);
        if (r.ip == nullptr) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->address(), make_address(r.ip));
        EXPECT_EQ(parsed->port(), r.port);
    }
}

TEST(SocketAddressText, IpTextOfMappedAddress) {
    EXPECT_EQ(ip_text(make_address("::ffff:192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(ip_text(make_address("192.168.1.20")), "192.168.1.20");
    EXPECT_EQ(ip_text(make_address("FE80::1")), "fe80::1");
}

// A viewer's reported address: the port after a colon, IPv6 in brackets, a mapped IPv4 as IPv4.
TEST(SocketAddressText, PeerAddressText) {
    const struct {
        const char* ip;
        std::uint16_t port;
        const char* text;
    } rows[] = {{"10.77.3.1", 52114, "10.77.3.1:52114"},
                {"::ffff:10.77.3.1", 52114, "10.77.3.1:52114"},
                {"fe80::1", 6000, "[fe80::1]:6000"},
                {"::1", 1, "[::1]:1"},
                {"2001:DB8::7", 65535, "[2001:db8::7]:65535"}};
    for (const auto& r : rows) EXPECT_EQ(peer_address_text(make_address(r.ip), r.port), r.text) << r.ip;
}

udp::endpoint at(const char* ip, std::uint16_t port = 5000) { return udp::endpoint(make_address(ip), port); }

// Twenty local addresses of one /64 keep the list at four of that group, newest last.
TEST(RecentSenders, OneGroupKeepsFour) {
    RecentSenders r;
    for (int i = 1; i <= 20; ++i) {
        const std::string ip = "fd00:1:2:3::" + std::to_string(i);
        r.record(at(ip.c_str()), static_cast<std::uint64_t>(i));
        EXPECT_LE(r.entries().size(), 4u);
        EXPECT_EQ(r.entries().back().address, at(ip.c_str()));
    }
    EXPECT_EQ(r.entries().front().address, at("fd00:1:2:3::17"));
}

// With sixteen entries, the group with most entries (the earliest on a tie) loses its first address.
TEST(RecentSenders, FullListMakesRoomInTheMostCrowdedGroup) {
    RecentSenders r;
    // Groups: 10.0.0.1 x3 (ports), 10.0.0.2 x3, then ten single addresses.
    for (std::uint16_t p = 1; p <= 3; ++p) r.record(at("10.0.0.1", p), 1);
    for (std::uint16_t p = 1; p <= 3; ++p) r.record(at("10.0.0.2", p), 2);
    for (int i = 10; i < 20; ++i) r.record(at(("10.0.1." + std::to_string(i)).c_str()), 3);
    ASSERT_EQ(r.entries().size(), 16u);
    r.record(at("10.0.2.1"), 4);
    ASSERT_EQ(r.entries().size(), 16u);
    EXPECT_FALSE(r.contains(at("10.0.0.1", 1)));
    EXPECT_TRUE(r.contains(at("10.0.0.1", 2)));
    EXPECT_TRUE(r.contains(at("10.0.0.2", 1)));
    EXPECT_EQ(r.entries().back().address, at("10.0.2.1"));
}

TEST(RecentSenders, EntriesLastFiveSeconds) {
    RecentSenders r;
    r.record(at("192.168.1.20"), 1'000'000);
    r.record(at("192.168.1.21"), 2'000'000);
    EXPECT_EQ(r.next_deadline(), 6'000'000u);
    r.expire(5'999'999);
    EXPECT_EQ(r.entries().size(), 2u);
    r.expire(6'000'000);
    EXPECT_FALSE(r.contains(at("192.168.1.20")));
    EXPECT_EQ(r.next_deadline(), 7'000'000u);
    r.remove(at("192.168.1.21"));
    EXPECT_EQ(r.next_deadline(), std::nullopt);
}

}  // namespace
}  // namespace orbenvaile::client::engine
