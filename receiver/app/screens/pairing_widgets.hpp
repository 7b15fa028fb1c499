#pragma once
// The few layout pieces the pairing, guide and settings dialogs share beyond
// the theme's widgets: exact vertical gaps, a fixed content width, and texts
// at a size and colour that wrap at a given width (the dialogs' columns).
// Buttons and rows are the theme's own (widgets_controls, widgets_row).
// Texts are drawn as they are: nothing here reads a text as a format string
// or makes an identity from one.

#include <string_view>

#include <imgui.h>

#include "theme/fonts.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {

inline constexpr float spinner_size = 14.0f;

// Puts the next item `points` below the end of the previous one (instead of
// the usual item spacing).
void gap(float points);
// Holds the area at exactly `width` points: the content never gets narrower,
// and wrapped texts wrap at that width.
void fixed_content_width(float width);

// One line of text (no wrapping).
void text_at(std::string_view text, float size, Rgba colour, Family family = Family::Proportional);
// Text wrapped at the area's right edge (or `wrap_width` points from the
// cursor when it is above zero).
void wrapped_text_at(std::string_view text, float size, Rgba colour, float wrap_width = 0.0f);

}  // namespace quorvel::app
