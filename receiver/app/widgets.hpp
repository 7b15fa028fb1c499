#pragma once
// The theme's first widgets, the ones the top bar needs: strong text and the
// square icon button. Texts are drawn as text only: nothing given here is
// ever read as a format string, and widget identities come from the caller's
// fixed ids, never from the texts shown.

#include <string_view>

#include <imgui.h>

#include "icons.hpp"

namespace quorvel::app {

struct Response {
    bool clicked = false;
    bool hovered = false;
};

// Text in the "semibold" family, colour `text`, at `size` points.
void strong_text(std::string_view text, float size = 14.0f);

// 40 x 40 points: rounded (radius 10) fill `hover_fill` when hovered else
// `button_fill`, a 1-point `outline` inside the edge, the icon 18 x 18 in the
// centre in `text`; a pointing hand while hovered and `tooltip` as its hover
// text. `id` is the widget's fixed identity.
Response icon_button(const char* id, IconKind kind, std::string_view tooltip);

// A filled shape with a crisp stroke lying inside its edge: the stroke's
// colour fills the shape and the fill covers it inset by the stroke width
// (ImGui's anti-aliased outlines would smear a 1-point stroke over two
// pixels). Colours are palette colours, dimmed with the current style alpha.
void paint_frame(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 stroke, float rounding,
                 float stroke_width = 1.0f);

// A tooltip showing `text` as it is.
void text_tooltip(std::string_view text);

}  // namespace quorvel::app
