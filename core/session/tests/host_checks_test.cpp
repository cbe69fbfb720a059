#include "orbenvaile/session/host_checks.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orbenvaile::session {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(HostChecks, ModifiersPositionsClicksAndDeltas) {
    EXPECT_EQ(mask_modifiers(0xFFFFFFFFFFFFFFFFull), 0x9F0000u);
    EXPECT_EQ(mask_modifiers(0x100000 | 0x20000 | 0x1), 0x120000u);

    struct PositionCase {
        double x, y;
        std::optional<std::pair<double, double>> out;
    };
    const PositionCase positions[] = {
        {0.5, 0.25, std::pair{0.5, 0.25}}, {-1, 2, std::pair{0.0, 1.0}}, {kNaN, 0.5, std::nullopt},
        {0.5, kInf, std::nullopt}, {-kInf, 0, std::nullopt},
    };
    for (const auto& c : positions) {
        const auto p = clamp_position(c.x, c.y);
        ASSERT_EQ(p.has_value(), c.out.has_value()) << c.x << "," << c.y;
        if (p) {
            EXPECT_EQ(p->x, c.out->first);
            EXPECT_EQ(p->y, c.out->second);
        }
    }

    const std::pair<std::int64_t, std::int64_t> clicks[] = {{0, 1}, {-5, 1}, {2, 2}, {3, 3}, {99, 3}};
    for (const auto& [in, out] : clicks) EXPECT_EQ(clamp_clicks(in), out) << in;

    EXPECT_EQ(clamp_scroll_delta(-20000.0), -10000.0);
    EXPECT_EQ(clamp_scroll_delta(12.5), 12.5);
    EXPECT_EQ(clamp_scroll_delta(1e9), 10000.0);
    EXPECT_FALSE(clamp_scroll_delta(kNaN).has_value());
}

TEST(HostChecks, TextCutAt256Utf16Units) {
    const std::string emoji = "\U0001F600";  // two UTF-16 units
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"short", "hello", "hello"},
        {"exactly 256", std::string(256, 'a'), std::string(256, 'a')},
        {"257 cut to 256", std::string(257, 'a'), std::string(256, 'a')},
        {"a pair that would split stops at 255", std::string(255, 'a') + emoji, std::string(255, 'a')},
        {"a pair that fits", std::string(254, 'a') + emoji + "b", std::string(254, 'a') + emoji},
        {"a lone surrogate becomes U+FFFD", "a\xED\xA0\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"bytes that are not UTF-8 become U+FFFD", "a\xFF", "a\xEF\xBF\xBD"},
        {"a real U+FFFD is kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_text_utf16(c.in), c.out) << c.name;
}

struct Point {
    double x;
    double y;
};

TEST(HostChecks, DrawPointsFirst64FiniteClamped) {
    std::vector<Point> hundred(100, Point{0.5, 0.5});
    EXPECT_EQ(sanitize_draw_points<Point>(hundred).size(), 64u);

    std::vector<Point> some = hundred;
    some[0] = {kNaN, 0.1};
    some[10] = {0.2, kInf};
    some[63] = {2.0, -1.0};
    some[64] = {0.3, 0.3};  // beyond the first 64: never looked at
    const auto out = sanitize_draw_points<Point>(some);
    ASSERT_EQ(out.size(), 62u);
    EXPECT_EQ(out.back().x, 1.0);
    EXPECT_EQ(out.back().y, 0.0);
    EXPECT_TRUE(sanitize_draw_points<Point>(std::vector<Point>{}).empty());
}

TEST(HostChecks, FrameRateAndCallUid) {
    const std::pair<std::int64_t, std::uint32_t> caps[] = {{0, 1}, {-3, 1}, {30, 30}, {60, 60}, {500, 60}};
    for (const auto& [in, out] : caps) EXPECT_EQ(clamp_frame_cap(in), out) << in;
    EXPECT_EQ(clamp_quiet_below(-0.5), 0.0);
    EXPECT_EQ(clamp_quiet_below(0.4), 0.4);
    EXPECT_EQ(clamp_quiet_below(7.0), 1.0);

    struct UidCase {
        std::string uid;
        bool valid;
    };
    const UidCase uids[] = {
        {"abc123", true}, {std::string(128, 'x'), true}, {std::string(129, 'x'), false}, {"", false},
        {"a b", false},   {"a\tb", false},               {"!~", true},                   {"\xC3\xA9", false},
    };
    for (const auto& c : uids) EXPECT_EQ(is_valid_call_uid(c.uid), c.valid) << c.uid;
}

}  // namespace
}  // namespace orbenvaile::session
