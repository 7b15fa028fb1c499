#pragma once
// The keyboard focus ring: whether it shows, and how it is drawn.
//
// The ring appears once the user presses Tab and goes away at the next
// pointer press, so it only marks the focus for someone who is using the
// keyboard. A press of both in one frame leaves it off: the pointer wins.
// It is drawn above everything (panels, windows, dialogs) around the focused
// widget's rectangle grown by 2 points, with its 2-point stroke lying
// wholly outside that grown rectangle so it never covers the widget's edge.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

#include "shell/window.hpp"

namespace quorvel::app {

inline constexpr float focus_ring_gap = 2;
inline constexpr float focus_ring_radius = 12;
inline constexpr float focus_ring_stroke = 2;

// The ring's state after this frame's input.
bool focus_ring_after(bool visible, const FrameInput& input);

// The path the stroke is drawn along: its centre line, half a stroke
// outside the grown rectangle, with the radius of that centre line.
struct FocusRingPath {
    ImRect centre;
    float radius = 0;
};
FocusRingPath focus_ring_path(const ImRect& focused);

// The rectangle of the widget that has ImGui's keyboard focus, when that
// widget was laid out in this frame.
std::optional<ImRect> nav_focus_rect();

// Draws the ring around `focused` on `list` (the foreground list) in accent.
void draw_focus_ring(ImDrawList* list, const ImRect& focused);

}  // namespace quorvel::app
