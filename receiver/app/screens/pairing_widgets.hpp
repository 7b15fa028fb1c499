#pragma once
// The one layout piece the pairing, guide and settings dialogs share beyond
// the theme's widgets: a fixed content width. Texts, spaces, buttons and rows
// are the theme's own (widgets_text, widgets_row, widgets_controls).

#include <string_view>

#include <imgui.h>

#include "theme/fonts.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {

inline constexpr float spinner_size = 14.0f;

// Holds the area at exactly `width` points: the content never gets narrower,
// and wrapped texts wrap at that width.
void fixed_content_width(float width);

}  // namespace quorvel::app
