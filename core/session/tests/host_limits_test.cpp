#include "orbenvaile/session/host_limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orbenvaile::session {
namespace {

constexpr std::uint64_t kS = 1'000'000;

TEST(PasswordPenalties, WaitsDoubleUpToAMinute) {
    struct Case {
        const char* table;
        PasswordPenalties penalties;
        std::vector<std::uint64_t> waits_us;
    };
    Case cases[] = {
        {"per address", per_address_penalties(2 * kS), {2 * kS, 4 * kS, 8 * kS, 16 * kS, 32 * kS, 60 * kS, 60 * kS}},
        {"all addresses",
         all_address_penalties(2 * kS),
         {250'000, 500'000, kS, 2 * kS, 4 * kS, 8 * kS, 16 * kS, 32 * kS, 60 * kS, 60 * kS}},
    };
    for (auto& c : cases) {
        std::uint64_t now = 1000 * kS;
        for (std::size_t i = 0; i < c.waits_us.size(); ++i) {
            c.penalties.note_failure("k", now);
            const auto w = c.penalties.wait("k", now);
            EXPECT_TRUE(w.penalised) << c.table << " failure " << i + 1;
            EXPECT_EQ(w.remaining_us, c.waits_us[i]) << c.table << " failure " << i + 1;
            now += w.remaining_us;  // the next try comes when the wait is over
            EXPECT_FALSE(c.penalties.wait("k", now).penalised) << c.table;
        }
    }
}

TEST(PasswordPenalties, ManyFailuresStayAtTheMaximum) {
    auto p = per_address_penalties(2 * kS);
    for (int i = 0; i < 40; ++i) p.note_failure("k", 0);
    EXPECT_EQ(p.wait("k", 0).remaining_us, 60 * kS);
}

TEST(PasswordPenalties, ForgottenTenMinutesAfterTheWaitOrOnAGoodPassword) {
    auto p = per_address_penalties(2 * kS);
    p.note_failure("a", 0);
    p.note_failure("a", 0);  // 4 s, until 4 s
    // Another key's failure noted 600 s after a's wait ended removes a, so a starts again at 2 s.
    p.note_failure("b", 604 * kS);
    EXPECT_EQ(p.size(), 1u);
    p.note_failure("a", 604 * kS);
    EXPECT_EQ(p.wait("a", 604 * kS).remaining_us, 2 * kS);
    // Just under ten minutes: still remembered.
    p.note_failure("a", 604 * kS);  // 4 s, until 608 s
    p.note_failure("c", 1207 * kS);
    p.note_failure("a", 1207 * kS);
    EXPECT_EQ(p.wait("a", 1207 * kS).remaining_us, 8 * kS);
    p.forget("a");
    EXPECT_FALSE(p.wait("a", 1207 * kS).penalised);
}

TEST(PasswordPenalties, WaitsToldInWholeSecondsRoundedUp) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0}, {1, 1}, {1'000'000, 1}, {1'000'001, 2}, {1'200'000, 2}, {250'000, 1}, {60'000'000, 60}};
    for (const auto& [us, s] : cases) EXPECT_EQ(whole_seconds_up(us), s) << us;
}

TEST(RefusedGuests, HeldForAMinute) {
    RefusedGuests g;
    g.insert("192.168.1.4", 10 * kS);
    struct Case {
        const char* key;
        std::uint64_t at_us;
        bool held;
    };
    const Case cases[] = {
        {"192.168.1.4", 10 * kS, true},
        {"192.168.1.4", 70 * kS - 1, true},
        {"192.168.1.4", 70 * kS, false},
        {"192.168.1.5", 11 * kS, false},
    };
    for (const auto& c : cases) EXPECT_EQ(g.contains(c.key, c.at_us), c.held) << c.key << " " << c.at_us;
    g.insert("10.0.0.1", 70 * kS);  // expired entries go first
    EXPECT_EQ(g.size(), 1u);
}

TEST(HelloLimiter, EightAtOnceThenOnePerSecond) {
    struct Step {
        std::uint64_t at_us;
        bool allowed;
    };
    const std::uint64_t t = 5 * kS;
    const Step steps[] = {
        {t, true}, {t, true}, {t + 1, true}, {t + 2, true}, {t + 3, true}, {t + 4, true}, {t + 5, true},
        {t + 6, true}, {t + 7, false},            // the ninth within a second
        {t + kS + 6, true}, {t + kS + 7, false},  // one more a second later
    };
    HelloLimiter limiter;
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(limiter.allow("192.168.1.9", steps[i].at_us), steps[i].allowed) << "hello " << i + 1;
    EXPECT_TRUE(limiter.allow("192.168.1.10", t));  // other addresses are counted apart
}

TEST(HelloLimiter, AFullTableEvictsTheLeastRecentlyUsedAndKeepsLimiting) {
    HelloLimiter limiter;
    // 1024 busy groups, none of them refilled.
    for (std::size_t i = 0; i < HelloLimiter::kMaxEntries; ++i)
        for (int k = 0; k < 8; ++k) ASSERT_TRUE(limiter.allow("g" + std::to_string(i), 0));
    EXPECT_EQ(limiter.size(), HelloLimiter::kMaxEntries);
    // A newcomer still gets its own bucket and is limited after eight hellos.
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(limiter.allow("new", 0));
    EXPECT_FALSE(limiter.allow("new", 0));
    EXPECT_EQ(limiter.size(), HelloLimiter::kMaxEntries);
    // The least recently used group (g0) was evicted; a recently used one is still limited.
    EXPECT_FALSE(limiter.allow("g1023", 0));
    EXPECT_TRUE(limiter.allow("g0", 0));
}

}  // namespace
}  // namespace orbenvaile::session
