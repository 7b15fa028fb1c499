#pragma once
// Anchored pop-ups: a framed pop-up hanging off the button or pill that
// opens it (the phone picker, the health pill, the fit button). Each
// activation of the anchor, by a click or from the keyboard, toggles it; a
// click outside both the anchor and the pop-up, or Escape, closes it; clicks
// inside and anything the pop-up's content changes leave it open. Whether it
// is open is kept in the toolkit's memory under the pop-up's id, so the
// caller keeps no field of its own.
//
// ImGui closes an open pop-up as soon as the mouse goes down outside it, and
// an anchor that senses its own click reports it on the release that
// follows: taken alone, the second click on such an anchor would close the
// pop-up and open it again at once. So the pop-up remembers, at every press,
// whether it was open then, and an anchor click whose press found it open
// only closes it.
//
// A pop-up stays inside the window: one that would run over an edge moves
// back in, over its anchor if need be, and one taller than the window is
// as tall as the window and scrolls (its frame then widens by the scroll
// bar, so the content keeps its width).
//
// The geometry is a pure function, so tests check it without a frame.

#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "theme/palette.hpp"

namespace quorvel::app {

enum class PopupSide { Below, Above };
// Which edges line up: the pop-up's left edge with the anchor's left edge
// (Start), the two centres (Centre), or the right edges (End).
enum class PopupAlign { Start, Centre, End };

struct PopupFrame {
    float width = 340;  // fixed; the height follows the content
    PopupSide side = PopupSide::Below;
    PopupAlign align = PopupAlign::Centre;
    float gap = 6;      // between the anchor and the pop-up
    float margin = 12;  // inner margin on every side
    float radius = 14;
    Rgba fill = palette::window_fill;
    Rgba stroke = palette::line;  // 1 point, inside the edge; no shadow
};

// How far a pop-up stays from the window's edges.
inline constexpr float popup_edge_margin = 8;

struct PopupPlacement {
    ImVec2 position;  // the point of the anchor's side the pop-up hangs from, gap included
    ImVec2 pivot;     // which point of the pop-up sits there (fractions of its size)
    float width = 0;
    float max_height = FLT_MAX;  // taller content scrolls
};

PopupPlacement popup_placement(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame);
// The same kept inside `bounds` for a pop-up `height` high (margins
// included); `scrollbar` is the width a scroll bar takes.
PopupPlacement popup_placement(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame, float height,
                               const ImRect& bounds, float scrollbar);
// The pop-up's rectangle for a height (margins included), shown as tall as
// the placement lets it be.
ImRect popup_rect(const PopupPlacement& placement, float height);
ImRect popup_rect(ImVec2 anchor_min, ImVec2 anchor_max, const PopupFrame& frame, float height);

// Call once per frame right after the anchor was drawn, with the anchor's
// rectangle and whether it was activated this frame. `id` is a fixed id,
// scoped by the current id stack like any widget's. Returns true while the
// pop-up is open: draw its content, then call end_anchored_popup().
bool begin_anchored_popup(const char* id, ImVec2 anchor_min, ImVec2 anchor_max, bool activated,
                          const PopupFrame& frame);
void end_anchored_popup();

// Whether the pop-up of `id` (in the current id scope) is open.
bool anchored_popup_open(const char* id);

// This frame's Escape press as the window recorded it, handed on by the
// frame update before anything is drawn. ImGui reads the keys once a frame
// and misses a press and release that both fall between two frames; an
// open pop-up closes on such a press as on one ImGui saw.
void note_recorded_escape(bool pressed);

}  // namespace quorvel::app
