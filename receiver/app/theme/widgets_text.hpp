#pragma once
// The theme's text widgets: labels at an exact size and colour, strong text,
// section headings with letter spacing, a label with a status dot, the pill
// badge painted over the video, and the hover tooltip.
//
// Texts are drawn as text only: nothing given here is ever read as a format
// string. Labels take their place through place_item, so inside a Row they
// are centred vertically like any other item. Sizes that are not baked are
// drawn from the nearest larger bake, scaled to the exact size.

#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {

struct TextLook {
    float size = 14;
    Rgba colour = palette::text;
    Family family = Family::Proportional;
    float letter_spacing = 0;  // extra points after each character
};

// The size of `text` on one line in that look.
ImVec2 text_size(std::string_view text, const TextLook& look);
// The width of `text` with `letter_spacing` after every character but the
// last (pure: the measurer gives the characters' advances).
float spaced_text_width(const TextMeasurer& measurer, Family family, float size, std::string_view text,
                        float letter_spacing);

// A one-line label; senses nothing. Returns its rectangle.
ImRect label(std::string_view text, const TextLook& look = {});
// A label that wraps at `wrap_width` points from where it starts, or at the
// area's right edge when that is 0 (notes, explanations, dialog columns).
ImRect wrapped_label(std::string_view text, const TextLook& look = {}, float wrap_width = 0);

// Text in the "semibold" family, colour `text` unless given, at `size`.
void strong_text(std::string_view text, float size = 14.0f, Rgba colour = palette::text);

// A small heading above a group of controls: "semibold" 11.5 in `text_weak`
// with 0.6 points between characters.
Response section_heading(std::string_view text);

// The label in `text` (Body), then a 10 x 10 space with a dot of radius 4 in
// `colour`, following the label in the row's flow.
void status_dot_label(Rgba colour, std::string_view text);

// Paints `text` on `list` with its top-left corner at `pos`.
void paint_text(ImDrawList* list, ImVec2 pos, std::string_view text, const TextLook& look);
// The size of `text` wrapped at `wrap_width`, and its painting there (the
// look's letter spacing is not used by wrapped text).
ImVec2 wrapped_text_size(std::string_view text, const TextLook& look, float wrap_width);
void paint_wrapped_text(ImDrawList* list, ImVec2 pos, std::string_view text, const TextLook& look, float wrap_width);

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Centre, Bottom };

// Where a badge and its parts go for a text of `text_size` (pure).
struct BadgeLayout {
    ImRect rect;
    ImVec2 text_pos;
    std::optional<ImVec2> dot_centre;
};
BadgeLayout badge_layout(ImVec2 anchor, HAlign h, VAlign v, ImVec2 text_size, bool with_dot);

// A pill of `badge_fill` anchored at `anchor`, with an optional dot and the
// text in `text`; takes no layout space and senses nothing.
void paint_badge(ImDrawList* list, ImVec2 anchor, HAlign h, VAlign v, std::optional<Rgba> dot, std::string_view text,
                 Family family = Family::Proportional, float size = 12);

// The fully rounded pill of the controls over the video (the fit button,
// the health pill): `badge_fill`, or `badge_hover_fill` while hovered.
void paint_pill(ImDrawList* list, const ImRect& rect, bool hovered);

// A tooltip showing `text` as it is.
void text_tooltip(std::string_view text);

}  // namespace quorvel::app
