#pragma once
// The few layout pieces the pairing, guide and settings dialogs share beyond
// the theme's widgets: exact vertical gaps and a fixed content width.
// Texts, buttons and rows are the theme's own (widgets_text, widgets_controls,
// widgets_row).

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

}  // namespace quorvel::app
