#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "orbenvaile/session/address.hpp"

namespace orbenvaile::session {
namespace {

IpAddress v6(const char* text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = a.s6_addr[i];
    return IpAddress::v6(b);
}

// The whole classification list, one row per address text.
TEST(Address, Classification) {
    struct Row {
        std::string text;
        bool loopback;
        bool local;
        std::string group;  // empty: the text is its own group
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", true, false, ""},
        {"::1", true, false, "0:0:0:0::/64"},
        {"::ffff:127.0.0.1", true, false, ""},
        {"::FFFF:127.0.0.1", true, false, ""},
        {"0:0:0:0:0:0:0:1", false, false, "0:0:0:0::/64"},
        {"10.1.2.3", false, true, ""},
        {"169.254.9.9", false, true, ""},
        {"172.16.0.1", false, true, ""},
        {"172.31.255.255", false, true, ""},
        {"192.168.0.1", false, true, ""},
        {"172.32.0.1", false, false, ""},
        {"172.15.0.1", false, false, ""},
        {"169.253.1.1", false, false, ""},
        {"::ffff:192.168.1.5", false, true, ""},
        {"fe80::1%en0", false, true, ""},
        {"FE80::1", false, true, "fe80:0:0:0::/64"},
        {"febf::1", false, true, "febf:0:0:0::/64"},
        {"fec0::1", false, false, "fec0:0:0:0::/64"},
        {"fd12:3456::1", false, true, "fd12:3456:0:0::/64"},
        {"fc00::", false, true, "fc00:0:0:0::/64"},
        {"fbff::1", false, false, "fbff:0:0:0::/64"},
        {"2001:db8::1", false, false, "2001:db8:0:0::/64"},
        {"mac.example", false, false, ""},
        {"2001:db8:0:1:aa:bb:cc:dd", false, false, "2001:db8:0:1::/64"},
        {"2001:0DB8:0005:0007:1:2:3:4", false, false, "2001:db8:5:7::/64"},
        {"192.168.1.4", false, true, ""},
        {"2001:db8:0:1::9 (relay)", false, false, "2001:db8:0:1::/64 (relay)"},
        // Dotted reading: an optional '+' before each number, exactly four parts.
        {"+127.0.0.+1", true, false, ""},
        {"+.0.0.1", false, false, ""},
        {"127.0.0", false, false, ""},
        {"127.0.0.1.5", false, false, ""},
        {"127.0.0.1 (relay)", false, false, ""},
        {"10.0.0.x", false, false, ""},
        // The first IPv6 group is read as a 16-bit hexadecimal number.
        {"+fe80::1", false, true, ""},
        {"+:1", false, false, ""},
        {"-fe80::1", false, false, ""},
        {"0fe80::1", false, true, ""},
        {"1fe80::1", false, false, ""},
        {"", false, false, ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(is_loopback(r.text), r.loopback) << r.text;
        EXPECT_EQ(is_local_network(r.text), r.local) << r.text;
        EXPECT_EQ(address_group(r.text), r.group.empty() ? r.text : r.group) << r.text;
    }
}

TEST(Address, IpText) {
    struct Row {
        IpAddress ip;
        std::string text;
    };
    const std::vector<Row> rows = {
        {IpAddress::v4({192, 168, 1, 4}), "192.168.1.4"},
        {IpAddress::v4({0, 0, 0, 0}), "0.0.0.0"},
        {v6("::ffff:10.0.0.7"), "10.0.0.7"},
        {v6("::"), "::"},
        {v6("::1"), "::1"},
        {v6("2001:DB8::1"), "2001:db8::1"},
        {v6("1:0:0:2:0:0:0:3"), "1:0:0:2::3"},
        {v6("1:0:0:2:2:0:0:3"), "1::2:2:0:0:3"},
        {v6("1:0:2:3:4:5:6:7"), "1:0:2:3:4:5:6:7"},
        {v6("1::"), "1::"},
        {v6("::1.2.3.4"), "::102:304"},
        {v6("fe80::abcd:ef01"), "fe80::abcd:ef01"},
    };
    for (const Row& r : rows) EXPECT_EQ(ip_text(r.ip), r.text);
}

TEST(Address, FindByGroup) {
    const std::vector<SocketAddress> seen = {
        {IpAddress::v4({10, 0, 0, 1}), 5000},
        {v6("2001:db8:0:1::9"), 5001},
        {v6("2001:db8:0:1::a"), 5002},
    };
    const auto hit = find_by_group(seen, "2001:db8:0:1::/64");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->port, 5001);
    EXPECT_EQ(find_by_group(seen, "10.0.0.1")->port, 5000);
    EXPECT_FALSE(find_by_group(seen, "2001:db8:0:2::/64"));
}

}  // namespace
}  // namespace orbenvaile::session
