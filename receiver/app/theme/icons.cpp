/*
 * Turns an icon kind into strokes and fills: paint_icon wraps the caller's square in a Grid, works
 * out positions in grid units and hands the scaled results to the Painter it was given. Both
 * microphone icons share one helper. On a draw list later shapes cover earlier ones, so the order
 * of calls is the order of layers. DrawListPainter forwards each shape to ImGui, passing the
 * colour through themed() at the moment of the call.
 */
#include "theme/icons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quorvel::app {

namespace {

// Maps grid units to screen points, y growing downwards. In a 48-point square at (100, 50) the
// scale is 2, so (12, 12) lands at (124, 74). Positions go through operator(); lengths such as
// radii must be multiplied by scale() by the caller.
class Grid {
public:
    Grid(ImVec2 min, float size) : min_(min), s_(size / 24.0f) {}
    ImVec2 operator()(float u, float v) const { return ImVec2(min_.x + u * s_, min_.y + v * s_); }
    float scale() const { return s_; }
    // The floor takes over below 16 points: 1.8 * 16 / 24 is just 1.2, while a 12-point icon would
    // get 0.9.
    float stroke() const { return std::max(1.8f * s_, 1.2f); }

private:
    ImVec2 min_;
    float s_;
};

// N is deduced from the braces at the call. The array is often a temporary that dies with the full
// expression, so a Painter that records shapes must copy the points.
template <std::size_t N>
std::array<ImVec2, N> points(const Grid& g, const float (&uv)[N][2]) {
    std::array<ImVec2, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = g(uv[i][0], uv[i][1]);
    return out;
}

void paint_microphone(Painter& p, const Grid& g, Rgba colour) {
    const float w = g.stroke();
    // Half the body's 6-unit width, which makes its ends round, in whole points: 4 for a 32-point
    // icon.
    const float rounding = std::clamp(std::round(3.0f * g.scale()), 0.0f, 255.0f);
    p.rounded_rect(g(9, 3), g(15, 14), rounding, colour, w);
    std::array<ImVec2, 13> holder;
    // Thirteen points 15 degrees apart make the lower half circle, from (5.5, 11) through (12,
    // 17.5) to (18.5, 11); the stem below starts at that lowest point.
    for (int i = 0; i < 13; ++i) {
        const float theta = static_cast<float>(i) * 15.0f * std::numbers::pi_v<float> / 180.0f;
        holder[static_cast<std::size_t>(i)] = g(12.0f - 6.5f * std::cos(theta), 11.0f + 6.5f * std::sin(theta));
    }
    p.polyline(holder, false, colour, w);
    p.line(g(12, 17.5f), g(12, 21), colour, w);
}

}  // namespace

void paint_icon(Painter& p, ImVec2 min, float size, IconKind kind, Rgba colour) {
    const Grid g(min, size);
    const float w = g.stroke();
    switch (kind) {
    case IconKind::Gear:
        // Eight teeth 45 degrees apart, each starting on the rim of radius 7 so that no gap shows.
        for (int i = 0; i < 8; ++i) {
            const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 4.0f;
            const float c = std::cos(a), s = std::sin(a);
            p.line(g(12 + 7 * c, 12 + 7 * s), g(12 + 10 * c, 12 + 10 * s), colour, 3.0f * g.scale());
        }
        p.circle(g(12, 12), 7 * g.scale(), colour, w);
        p.circle(g(12, 12), 3 * g.scale(), colour, w);
        break;
    case IconKind::ChevronDown:
        p.polyline(points(g, {{6, 9}, {12, 15}, {18, 9}}), false, colour, w);
        break;
    case IconKind::Mirror:
        p.polyline(points(g, {{9, 6}, {9, 18}, {3, 12}}), true, colour, w);
        {
            // The left triangle mirrored about x = 12. It is stroked as well as filled, so that it
            // reaches as far out as the outlined one.
            const auto right = points(g, {{15, 6}, {21, 12}, {15, 18}});
            p.fill_convex(right, colour);
            p.polyline(right, true, colour, w);
        }
        p.line(g(12, 3), g(12, 6.5f), colour, w);
        p.line(g(12, 9), g(12, 12.5f), colour, w);
        p.line(g(12, 15), g(12, 18.5f), colour, w);
        break;
    case IconKind::Light:
        p.polyline(points(g, {{13, 2}, {3, 14}, {12, 14}, {11, 22}, {21, 10}, {12, 10}}), true, colour, w);
        break;
    case IconKind::Snapshot:
        p.polyline(points(g, {{3, 8}, {7.5f, 8}, {9, 5}, {15, 5}, {16.5f, 8}, {21, 8}, {21, 19}, {3, 19}}), true,
                   colour, w);
        p.circle(g(12, 13), 3.5f * g.scale(), colour, w);
        break;
    case IconKind::Play:
        p.fill_convex(points(g, {{7, 5}, {19, 12}, {7, 19}}), colour);
        break;
    case IconKind::Plus:
        p.line(g(12, 5), g(12, 19), colour, w);
        p.line(g(5, 12), g(19, 12), colour, w);
        break;
    case IconKind::MicOn:
        paint_microphone(p, g, colour);
        break;
    case IconKind::MicOff:
        paint_microphone(p, g, colour);
        p.line(g(4, 3), g(20, 21), colour, w);
        break;
    }
}

void DrawListPainter::line(ImVec2 from, ImVec2 to, Rgba colour, float width) {
    list_->AddLine(from, to, themed(colour), width);
}

void DrawListPainter::polyline(std::span<const ImVec2> points, bool closed, Rgba colour, float width) {
    list_->AddPolyline(points.data(), static_cast<int>(points.size()), themed(colour),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::circle(ImVec2 centre, float radius, Rgba colour, float width) {
    // Zero segments lets ImGui choose the count from the radius.
    list_->AddCircle(centre, radius, themed(colour), 0, width);
}

void DrawListPainter::fill_convex(std::span<const ImVec2> points, Rgba colour) {
    // ImGui's anti-aliased fill wants the points clockwise on screen, as paint_icon lists them.
    list_->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), themed(colour));
}

void DrawListPainter::rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba colour, float width) {
    list_->AddRect(min, max, themed(colour), rounding, ImDrawFlags_None, width);
}

}  // namespace quorvel::app
