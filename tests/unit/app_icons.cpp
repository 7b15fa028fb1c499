// Icons as the shapes they are made of, through a painter that records them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "theme/icons.hpp"

namespace quorvel::app {
namespace {

// Runs the icon drawing code against a painter that stores each call as a plain record, so an icon
// can be compared as a list of shapes without a window. Records keep the order of the calls, and
// the tests rely on it when they pick shapes by index. Colours are not recorded, so a wrong colour
// would go unnoticed here. Expected coordinates come from a 24-unit grid, scaled by size / 24 and
// moved to the icon's corner.
struct Shape {
    std::string kind;  // line, polyline, closed, circle, fill, rect
    std::vector<ImVec2> points;
    float size = 0;  // stroke width; for a circle also see radius
    float radius = 0;
    bool operator==(const Shape& o) const {
        // The point counts must agree before the loop, which indexes both lists with one counter.
        if (kind != o.kind || points.size() != o.points.size()) return false;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (std::abs(points[i].x - o.points[i].x) > 1e-4f || std::abs(points[i].y - o.points[i].y) > 1e-4f)
                return false;
        return std::abs(size - o.size) < 1e-4f && std::abs(radius - o.radius) < 1e-4f;
    }
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
    out << s.kind << " w" << s.size << " r" << s.radius;
    for (const ImVec2& p : s.points) out << " (" << p.x << "," << p.y << ")";
    return out;
}

// Each override appends one record. The colour parameters are left unnamed because nothing reads
// them.
class RecordingPainter final : public Painter {
public:
    std::vector<Shape> shapes;
    void line(ImVec2 a, ImVec2 b, Rgba, float w) override { shapes.push_back({"line", {a, b}, w}); }
    void polyline(std::span<const ImVec2> p, bool closed, Rgba, float w) override {
        // The points are copied because a span only borrows the caller's storage, while the record
        // is read after painting has ended.
        shapes.push_back({closed ? "closed" : "polyline", {p.begin(), p.end()}, w});
    }
    // The stroke width goes before the radius in the record, the reverse of this call's parameter
    // order.
    void circle(ImVec2 c, float r, Rgba, float w) override { shapes.push_back({"circle", {c}, w, r}); }
    // Width and radius keep their zero defaults, so an expected fill lists points only.
    void fill_convex(std::span<const ImVec2> p, Rgba) override { shapes.push_back({"fill", {p.begin(), p.end()}}); }
    void rounded_rect(ImVec2 a, ImVec2 b, float rounding, Rgba, float w) override {
        shapes.push_back({"rect", {a, b}, w, rounding});
    }
};

// Uses a new painter for each call, so index 0 is the first shape of this icon.
std::vector<Shape> paint(IconKind kind, ImVec2 min, float size) {
    RecordingPainter painter;
    paint_icon(painter, min, size, kind, palette::text);
    return painter.shapes;
}

TEST(Icons, AtTwentyFourPointsShapesSitOnTheGrid) {
    const auto gear = paint(IconKind::Gear, {0, 0}, 24);
    // Stops the test on a wrong count, since the lines below index up to 9.
    ASSERT_EQ(gear.size(), 10u) << "eight teeth and two circles";
    EXPECT_EQ(gear[0], (Shape{"line", {{19, 12}, {22, 12}}, 3}));
    // Teeth are 45 degrees apart, so index 2 is at 90 degrees; y grows downwards, which puts it
    // below the centre.
    EXPECT_EQ(gear[2], (Shape{"line", {{12, 19}, {12, 22}}, 3})) << "clockwise on screen: 90 degrees points down";
    // The radius of 7 reaches x = 19, where the first tooth begins.
    EXPECT_EQ(gear[8], (Shape{"circle", {{12, 12}}, 1.8f, 7}));
    EXPECT_EQ(gear[9], (Shape{"circle", {{12, 12}}, 1.8f, 3}));

    const auto mic = paint(IconKind::MicOn, {0, 0}, 24);
    ASSERT_EQ(mic.size(), 3u);
    EXPECT_EQ(mic[0], (Shape{"rect", {{9, 3}, {15, 14}}, 1.8f, 3}));
    ASSERT_EQ(mic[1].points.size(), 13u);
    EXPECT_EQ(mic[1].kind, "polyline");
    EXPECT_NEAR(mic[1].points.front().x, 5.5f, 1e-4f);
    // Index 6 is the middle of 13 points, the lowest part of the arc; the stem checked below
    // starts at that same point.
    EXPECT_NEAR(mic[1].points[6].x, 12.0f, 1e-4f);
    EXPECT_NEAR(mic[1].points[6].y, 17.5f, 1e-4f);
    EXPECT_NEAR(mic[1].points.back().x, 18.5f, 1e-4f);
    EXPECT_EQ(mic[2], (Shape{"line", {{12, 17.5f}, {12, 21}}, 1.8f}));
}

TEST(Icons, ScaleIntoTheRectangleWithAMinimumStroke) {
    // 12 points at (100, 50): s = 0.5, so 1.8 x s would be 0.9.
    EXPECT_EQ(paint(IconKind::Plus, {100, 50}, 12),
              (std::vector<Shape>{{"line", {{106, 52.5f}, {106, 59.5f}}, 1.2f}, {"line", {{102.5f, 56}, {109.5f, 56}}, 1.2f}}));
    // A tooth's 3 x 0.5 gives 1.5 and the outer radius 7 x 0.5 gives 3.5.
    const auto gear = paint(IconKind::Gear, {100, 50}, 12);
    EXPECT_FLOAT_EQ(gear[0].size, 1.5f) << "teeth scale without a minimum";
    EXPECT_FLOAT_EQ(gear[8].radius, 3.5f);
    // 18 points: the capsule's corner 3 x 0.75 rounds to a whole 2.
    EXPECT_FLOAT_EQ(paint(IconKind::MicOn, {0, 0}, 18)[0].radius, 2.0f);
    // 1.8 x 0.75 is 1.35, above the 1.2 minimum, so it is kept.
    EXPECT_FLOAT_EQ(paint(IconKind::MicOn, {0, 0}, 18)[0].size, 1.35f);
}

TEST(Icons, MicOffIsMicOnWithASlash) {
    auto expected = paint(IconKind::MicOn, {10, 20}, 18);
    // On the grid the slash runs from (4, 3) to (20, 21): 10 + 4 x 0.75 = 13 and 20 + 3 x 0.75 =
    // 22.25. It must be the last shape drawn.
    expected.push_back({"line", {{13, 22.25f}, {25, 35.75f}}, 1.35f});
    EXPECT_EQ(paint(IconKind::MicOff, {10, 20}, 18), expected);
}

TEST(Icons, OnlyTheirSolidPartsAreFilled) {
    const auto mirror = paint(IconKind::Mirror, {0, 0}, 24);
    std::vector<Shape> fills;
    for (const Shape& s : mirror)
        if (s.kind == "fill") fills.push_back(s);
    EXPECT_EQ(fills, (std::vector<Shape>{{"fill", {{15, 6}, {21, 12}, {15, 18}}}})) << "the right-hand triangle";
    // The left-hand triangle is a closed outline and comes first, so the two halves differ in
    // being stroked or filled.
    EXPECT_EQ(mirror.front(), (Shape{"closed", {{9, 6}, {9, 18}, {3, 12}}, 1.8f}));
    EXPECT_EQ(mirror.back(), (Shape{"line", {{12, 15}, {12, 18.5f}}, 1.8f}));

    EXPECT_EQ(paint(IconKind::Play, {0, 0}, 24), (std::vector<Shape>{{"fill", {{7, 5}, {19, 12}, {7, 19}}}}));
    for (IconKind kind : {IconKind::Gear, IconKind::ChevronDown, IconKind::Light, IconKind::Snapshot, IconKind::Plus,
                          IconKind::MicOn, IconKind::MicOff})
        for (const Shape& s : paint(kind, {0, 0}, 24)) EXPECT_NE(s.kind, "fill") << static_cast<int>(kind);
}

}  // namespace
}  // namespace quorvel::app
