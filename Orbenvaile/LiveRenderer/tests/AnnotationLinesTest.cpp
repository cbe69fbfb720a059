#include "Orbenvaile/LiveRenderer/AnnotationLines.hpp"

#include <gtest/gtest.h>

#include "dispatch/ManualClock.hpp"

namespace Orbenvaile {
namespace {

using P = AnnotationLines::Point;

struct AnnotationLinesTest : ::testing::Test {
    dispatch::ManualClock clock;
    AnnotationLines lines{clock};
};

TEST_F(AnnotationLinesTest, PointsScaleToTheCanvasFromTheTopLeft) {
    lines.add(7, 1, {{0.5, 0.5}, {0, 0}, {1, 1}}, false, 1920, 1080);
    const auto& line = lines.lines().at("7-1");
    EXPECT_EQ(line.points, (std::vector<P>{{960, 540}, {0, 0}, {1920, 1080}}));
    EXPECT_FALSE(line.endedAt);
}

TEST_F(AnnotationLinesTest, FadeTable) {
    lines.add(1, 1, {{0.1, 0.1}, {0.2, 0.2}}, true, 100, 100);
    lines.add(1, 2, {{0.1, 0.1}, {0.2, 0.2}}, false, 100, 100);  // never ended: stays
    const auto& ended = lines.lines().at("1-1");
    struct Row {
        dispatch::Micros at;
        double opacity;
    };
    for (const Row& r : {Row{0, 1.0}, Row{1'999'999, 1.0}, Row{2'000'000, 1.0}, Row{2'500'000, 0.5},
                         Row{2'900'000, 0.1}}) {
        dispatch::ManualClock local;
        AnnotationLines l(local);
        l.add(1, 1, {{0, 0}, {1, 1}}, true, 10, 10);
        local.advance(r.at);
        EXPECT_NEAR(l.opacity(l.lines().at("1-1")), r.opacity, 1e-9) << r.at;
        EXPECT_TRUE(l.fade()) << r.at;
    }
    EXPECT_DOUBLE_EQ(lines.opacity(ended), 1.0);
    clock.advance(3'000'000);
    EXPECT_TRUE(lines.fade());
    EXPECT_EQ(lines.lines().count("1-1"), 0u);
    EXPECT_EQ(lines.lines().count("1-2"), 1u);
}

TEST_F(AnnotationLinesTest, TwoViewersSameStrokeAreTwoLinesAndLastFadeEmpties) {
    lines.add(1, 1, {{0, 0}}, false, 10, 10);
    lines.add(2, 1, {{0, 0}}, false, 10, 10);
    EXPECT_EQ(lines.lines().size(), 2u);
    // A piece without points only ends its line.
    lines.add(1, 1, {}, true, 10, 10);
    lines.add(2, 1, {}, true, 10, 10);
    EXPECT_EQ(lines.lines().at("1-1").points.size(), 1u);
    clock.advance(3'000'000);
    EXPECT_FALSE(lines.fade());
    EXPECT_TRUE(lines.empty());
}

TEST_F(AnnotationLinesTest, CapsOnPointsAndLines) {
    std::vector<P> many(AnnotationLines::maxPoints - 1, P{0.5, 0.5});
    lines.add(1, 1, many, false, 10, 10);
    lines.add(1, 1, {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}}, false, 10, 10);
    const auto& pts = lines.lines().at("1-1").points;
    ASSERT_EQ(pts.size(), AnnotationLines::maxPoints);
    EXPECT_EQ(pts.back(), (P{1, 1}));  // the first of the later points fits, the rest are dropped

    for (std::uint32_t s = 2; s <= AnnotationLines::maxLinesPerSession; ++s) lines.add(1, s, {{0, 0}}, false, 1, 1);
    lines.add(9, 1, {{0, 0}}, false, 1, 1);  // another viewer's line counts apart
    EXPECT_EQ(lines.lines().size(), AnnotationLines::maxLinesPerSession + 1);
    lines.add(1, 1000, {{0, 0}}, false, 1, 1);
    EXPECT_EQ(lines.lines().count("1-1"), 0u) << "the oldest line of that viewer goes";
    EXPECT_EQ(lines.lines().count("1-1000"), 1u);
    EXPECT_EQ(lines.lines().count("9-1"), 1u);
    EXPECT_EQ(lines.lines().size(), AnnotationLines::maxLinesPerSession + 1);
}

}  // namespace
}  // namespace Orbenvaile
