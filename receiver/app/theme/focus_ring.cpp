/*
 * Decides whether the keyboard focus ring is visible, finds the focused item's rectangle and
 * strokes a rounded outline around it. The visibility rule keeps no state: the caller passes in
 * the last value and stores the new one.
 */
#include "theme/focus_ring.hpp"

#include "theme/palette.hpp"

namespace quorvel::app {

bool focus_ring_after(bool visible, const FrameInput& input) {
    if (input.tab_pressed) visible = true;
    // Tested last so that it overrides Tab in the same frame.
    if (input.pointer_pressed) visible = false;
    return visible;
}

FocusRingPath focus_ring_path(const ImRect& focused) {
    // 2 + 2 / 2 = 3, so a widget from (10, 10) to (50, 30) gets a centre line from (7, 7) to (53,
    // 33) with radius 13, and the stroke covers 2 to 4 points outside the widget.
    const float out = focus_ring_gap + focus_ring_stroke / 2;
    return {ImRect(focused.Min.x - out, focused.Min.y - out, focused.Max.x + out, focused.Max.y + out),
            focus_ring_radius + focus_ring_stroke / 2};
}

std::optional<ImRect> nav_focus_rect() {
    const ImGuiContext& g = *GImGui;
    const ImGuiWindow* window = g.NavWindow;
    // ImGui may keep a focus id whose item is no longer submitted; its stored rectangle would be
    // stale.
    if (g.NavId == 0 || window == nullptr || !g.NavIdIsAlive) return std::nullopt;
    // Kept relative to where the window's content starts.
    ImRect rect = window->NavRectRel[g.NavLayer];
    // Turns the stored position into screen coordinates, which the draw list uses.
    rect.Translate(window->DC.CursorStartPos);
    return rect;
}

void draw_focus_ring(ImDrawList* list, const ImRect& focused) {
    const FocusRingPath path = focus_ring_path(focused);
    list->PathRect(path.centre.Min, path.centre.Max, path.radius);
    list->PathStroke(themed(palette::accent), ImDrawFlags_Closed, focus_ring_stroke);
}

}  // namespace quorvel::app
