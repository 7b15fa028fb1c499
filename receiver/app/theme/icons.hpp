#pragma once
// The program's icons, drawn as vector shapes on a 24 x 24 grid scaled into
// the caller's square; no image files. Shapes go through Painter, so a test
// can record them and the window paints them on an ImGui draw list, where
// the style's alpha fades every shape of an icon alike (disabled areas).

#include <span>

#include <imgui.h>

#include "theme/palette.hpp"

namespace quorvel::app {

enum class IconKind { Gear, ChevronDown, Mirror, Light, Snapshot, Play, Plus, MicOn, MicOff };

// The shapes icons are made of, in screen points; strokes centred on their path.
class Painter {
public:
    virtual ~Painter() = default;
    virtual void line(ImVec2 from, ImVec2 to, Rgba colour, float width) = 0;
    virtual void polyline(std::span<const ImVec2> points, bool closed, Rgba colour, float width) = 0;
    virtual void circle(ImVec2 centre, float radius, Rgba colour, float width) = 0;
    virtual void fill_convex(std::span<const ImVec2> points, Rgba colour) = 0;
    virtual void rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba colour, float width) = 0;
};

// Paints on an ImGui draw list, colours dimmed by the current style alpha.
class DrawListPainter final : public Painter {
public:
    explicit DrawListPainter(ImDrawList* list) : list_(list) {}
    void line(ImVec2 from, ImVec2 to, Rgba colour, float width) override;
    void polyline(std::span<const ImVec2> points, bool closed, Rgba colour, float width) override;
    void circle(ImVec2 centre, float radius, Rgba colour, float width) override;
    void fill_convex(std::span<const ImVec2> points, Rgba colour) override;
    void rounded_rect(ImVec2 min, ImVec2 max, float rounding, Rgba colour, float width) override;

private:
    ImDrawList* list_;
};

// Paints `kind` into the square whose top-left corner is `min` and whose
// side is `size` points (the grid's scale is size / 24). The standard stroke
// is 1.8 grid units but never under 1.2 points; gear teeth are 3 units.
void paint_icon(Painter& painter, ImVec2 min, float size, IconKind kind, Rgba colour);

}  // namespace quorvel::app
