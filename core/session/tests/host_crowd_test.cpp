#include "orbenvaile/session/host_crowd.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orbenvaile::session {
namespace {

constexpr std::uint64_t kNow = 100'000'000;

CrowdCandidate waiting(std::uint64_t id, std::string group) {
    CrowdCandidate c;
    c.id = id;
    c.group = std::move(group);
    return c;
}
CrowdCandidate with_hello(std::uint64_t id, std::string group, std::uint64_t at) {
    auto c = waiting(id, std::move(group));
    c.hello_at_us = at;
    return c;
}
CrowdCandidate verifying(std::uint64_t id, std::string group) {
    auto c = waiting(id, std::move(group));
    c.verifying = true;
    return c;
}
CrowdCandidate failing(std::uint64_t id, std::string group) {
    auto c = with_hello(id, std::move(group), kNow);
    c.failing = true;
    return c;
}
CrowdCandidate vanished(std::uint64_t id) {
    CrowdCandidate c;
    c.id = id;
    c.exists = false;
    return c;
}

TEST(CrowdLimits, PickAndDecide) {
    const std::string a = "192.168.1.20";
    const std::string v6 = "fd00:1:2:3::/64";
    using K = CrowdDecision::Kind;
    struct Case {
        const char* name;
        std::vector<CrowdCandidate> unauthenticated;
        std::string address;
        std::string group;
        K kind;
        std::optional<std::uint64_t> drop;
        const char* log_key;
        const char* log_line;
    };
    const Case cases[] = {
        {"room for the newcomer", {waiting(1, a), waiting(2, a), waiting(3, a)}, a, a, K::Admit, {}, "", ""},
        {"fifth of a group drops one that never said hello",
         {with_hello(1, a, kNow - 4'000'000), waiting(2, a), waiting(3, a), with_hello(4, a, kNow)},
         a, a, K::AdmitAfterDrop, 2, "crowded by 192.168.1.20",
         "192.168.1.20 had 4 control connections that had not authenticated: one not proving itself was dropped"},
        {"fifth of a group refused when all are busy",
         {verifying(1, a), with_hello(2, a, kNow - 1), with_hello(3, a, kNow - 2'999'999), verifying(4, a)},
         a, a, K::Refuse, {}, "full by 192.168.1.20",
         "192.168.1.20 had 4 control connections proving themselves: a new one was refused"},
        {"an IPv6 /64 is one group",
         {waiting(1, v6), waiting(2, v6), waiting(3, v6), waiting(4, v6)},
         "fd00:1:2:3::9", v6, K::AdmitAfterDrop, 1, "crowded by fd00:1:2:3::9",
         "fd00:1:2:3::9 had 4 control connections that had not authenticated: one not proving itself was dropped"},
        {"ninth overall drops a failing one first",
         {waiting(1, "10.0.0.1"), waiting(2, "10.0.0.2"), failing(3, "10.0.0.3"), waiting(4, "10.0.0.4"),
          waiting(5, "10.0.0.5"), waiting(6, "10.0.0.6"), waiting(7, "10.0.0.7"), waiting(8, "10.0.0.8")},
         "10.0.0.9", "10.0.0.9", K::AdmitAfterDrop, 3, "crowded 10.0.0.9",
         "8 control connections had not authenticated when 10.0.0.9 connected: one not proving itself was dropped"},
        {"ninth overall: the larger crowd at equal rank",
         {with_hello(1, "10.0.0.1", 0), with_hello(2, "10.0.0.2", 0), with_hello(3, "10.0.0.2", 0),
          with_hello(4, "10.0.0.4", 0), with_hello(5, "10.0.0.5", 0), with_hello(6, "10.0.0.6", 0),
          with_hello(7, "10.0.0.7", 0), with_hello(8, "10.0.0.8", 0)},
         "10.0.0.9", "10.0.0.9", K::AdmitAfterDrop, 2, "crowded 10.0.0.9",
         "8 control connections had not authenticated when 10.0.0.9 connected: one not proving itself was dropped"},
        {"ninth overall: no hello beats an old hello",
         {with_hello(1, "10.0.0.1", 0), with_hello(2, "10.0.0.2", 0), with_hello(3, "10.0.0.3", 0),
          with_hello(4, "10.0.0.4", 0), with_hello(5, "10.0.0.5", 0), with_hello(6, "10.0.0.6", 0),
          with_hello(7, "10.0.0.7", 0), waiting(8, "10.0.0.8")},
         "10.0.0.9", "10.0.0.9", K::AdmitAfterDrop, 8, "crowded 10.0.0.9",
         "8 control connections had not authenticated when 10.0.0.9 connected: one not proving itself was dropped"},
        {"ninth overall refused when everyone is verifying",
         {verifying(1, "10.0.0.1"), verifying(2, "10.0.0.2"), verifying(3, "10.0.0.3"), verifying(4, "10.0.0.4"),
          verifying(5, "10.0.0.5"), verifying(6, "10.0.0.6"), verifying(7, "10.0.0.7"), vanished(8)},
         "10.0.0.9", "10.0.0.9", K::Refuse, {}, "full 10.0.0.9",
         "8 control connections were proving themselves when 10.0.0.9 connected: it was refused"},
    };
    for (const auto& c : cases) {
        const auto d = decide_crowd(c.unauthenticated, c.address, c.group, kNow);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_EQ(d.drop, c.drop) << c.name;
        EXPECT_EQ(d.log_key, c.log_key) << c.name;
        EXPECT_EQ(d.log_line, c.log_line) << c.name;
    }
}

}  // namespace
}  // namespace orbenvaile::session
