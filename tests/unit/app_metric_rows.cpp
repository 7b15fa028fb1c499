// The sparkline's shape: its scale, the ages on the x axis, runs broken by
// missing values, the point picked under the pointer and its tooltip.

#include <gtest/gtest.h>

#include "panels/metric_rows.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks the geometry of a sparkline as plain points, with no drawing. The current time and the
// drawing area are fixed, and samples are given by age, so each expected coordinate can be worked
// out by hand. Sixty seconds span the full width, with now at the right edge. Heights are measured
// up from the bottom edge, where the highest value times 1.15 would reach 36 of the 40 units.
const Clock::time_point now = Clock::time_point{} + 1h;
const ImRect area(ImVec2(10, 100), ImVec2(310, 140));  // 300 x 40

// Lists read oldest first. A negative age gives a time after now.
std::vector<MetricSample> samples(std::initializer_list<std::pair<Clock::duration, std::optional<double>>> list) {
    std::vector<MetricSample> out;
    for (const auto& [age, value] : list) out.push_back({now - age, value});
    return out;
}

TEST(MetricRows, NothingMeasuredShowsOnlyTheBaseline) {
    for (const auto& list : {samples({}), samples({{2s, std::nullopt}, {1s, std::nullopt}})}) {
        const SparklineShape shape = sparkline_shape(list, area, now);
        EXPECT_TRUE(shape.measuring);
        EXPECT_TRUE(shape.points.empty());
        EXPECT_TRUE(shape.lines.empty());
        EXPECT_TRUE(shape.dots.empty());
        // With no points there is nothing to pick, so the result is empty rather than an index.
        EXPECT_FALSE(nearest_point(shape.points, 100));
    }
}

TEST(MetricRows, ASingleFreshSampleIsADotAtTheRightBelowTheTop) {
    const SparklineShape shape = sparkline_shape(samples({{0s, 42.0}}), area, now);
    EXPECT_FALSE(shape.measuring);
    ASSERT_EQ(shape.dots.size(), 1u);
    EXPECT_TRUE(shape.lines.empty());
    EXPECT_FLOAT_EQ(shape.dots[0].x, 310);
    // The only value is also the highest, so it rises 36 / 1.15 = 31.3 units from the bottom, to
    // about y = 108.7.
    EXPECT_NEAR(shape.dots[0].y, 140 - 36 / 1.15, 1e-3);
}

TEST(MetricRows, AgesMapToXAndOldSamplesStayAtTheLeftEdge) {
    const SparklineShape shape =
        sparkline_shape(samples({{90s, 1.0}, {60s, 1.0}, {30s, 1.0}, {0s, 1.0}, {-5s, 1.0}}), area, now);
    ASSERT_EQ(shape.points.size(), 5u);
    // At 90 s the sample is older than the span and is held at the left edge, where the 60 s one
    // also lies. Half the span, 30 s, gives 310 - 150 = 160.
    EXPECT_FLOAT_EQ(shape.points[0].x, 10);
    EXPECT_FLOAT_EQ(shape.points[1].x, 10);
    EXPECT_FLOAT_EQ(shape.points[2].x, 160);
    EXPECT_FLOAT_EQ(shape.points[3].x, 310);
    EXPECT_FLOAT_EQ(shape.points[4].x, 310);  // a sample from the future counts as now
}

// The highest value is zero here, so scaling by it would divide zero by zero; the points must
// still get a real height.
TEST(MetricRows, AllZerosLieOnTheBaseline) {
    const SparklineShape shape = sparkline_shape(samples({{2s, 0.0}, {1s, 0.0}}), area, now);
    ASSERT_EQ(shape.lines.size(), 1u);
    for (const ImVec2& p : shape.lines[0]) EXPECT_FLOAT_EQ(p.y, 140);
}

TEST(MetricRows, AMissingValueBreaksTheLine) {
    // 10, 12, none, 20: a two-point line, then a dot for the last run.
    const SparklineShape shape = sparkline_shape(samples({{3s, 10.0}, {2s, 12.0}, {1s, std::nullopt}, {0s, 20.0}}),
                                                 area, now);
    ASSERT_EQ(shape.lines.size(), 1u);
    ASSERT_EQ(shape.lines[0].size(), 2u);
    ASSERT_EQ(shape.dots.size(), 1u);
    EXPECT_FLOAT_EQ(shape.dots[0].y, 140 - 36 / 1.15f);  // 20 is the highest
    // The scale covers both runs: 10 / 23 x 36 is about 15.7 units above the bottom, using the 20
    // from after the gap.
    EXPECT_NEAR(shape.lines[0][0].y, 140 - 10 / (20 * 1.15) * 36, 1e-3);
    // Maps each point back to its sample. Sample 2 has no value and so no point, which makes the
    // third point belong to sample 3.
    EXPECT_EQ(shape.point_of, (std::vector<std::size_t>{0, 1, 3}));
    // A lone point between gaps is drawn as a dot too, so no value goes unseen.
    const SparklineShape lone = sparkline_shape(samples({{3s, std::nullopt}, {2s, 5.0}, {1s, std::nullopt}, {0s, 6.0},
                                                         {0s, 7.0}}),
                                                area, now);
    EXPECT_EQ(lone.dots.size(), 1u);
    // The last two samples have the same age and so the same x, but still form a line.
    EXPECT_EQ(lone.lines.size(), 1u);
}

TEST(MetricRows, HoverPicksTheNearestPointAndTheEarlierOnATie) {
    const std::vector<ImVec2> points = {{100, 0}, {200, 0}, {300, 0}};
    // 150 is exactly halfway between the first two points. Positions beyond either end pick the
    // outermost point.
    EXPECT_EQ(nearest_point(points, 150), 0u);
    EXPECT_EQ(nearest_point(points, 151), 1u);
    EXPECT_EQ(nearest_point(points, 1000), 2u);
    EXPECT_EQ(nearest_point(points, -5), 0u);
}

TEST(MetricRows, TooltipRoundsTheValueAndCutsTheAge) {
    // The second argument is the number of decimals. The age is cut, so 3.9 s reads as 3 s, and a
    // time after now reads as 0 s.
    EXPECT_EQ(sparkline_tooltip(7.5, 1, "Mbps", now - 3900ms, now), "7.5 Mbps · 3 s ago");
    EXPECT_EQ(sparkline_tooltip(41.6, 0, "ms", now - 10s, now), "42 ms · 10 s ago");
    EXPECT_EQ(sparkline_tooltip(29.6, 0, "fps", now + 2s, now), "30 fps · 0 s ago");
}

}  // namespace
}  // namespace quorvel::app
