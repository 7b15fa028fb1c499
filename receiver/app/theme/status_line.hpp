#pragma once
// The one-line status the screens share: a small dot in the status colour,
// then the text in the text colour. Only the dot carries the status, and its
// area is fixed at 10 x 10 points whatever the text's size, so the dots of
// several lines in a column line up on the left. The caller lays it out in
// a left-to-right row of its own.

#include <string_view>

#include "theme/palette.hpp"

namespace quorvel::app {

inline constexpr float status_dot_area = 10.0f;
inline constexpr float status_dot_radius = 4.0f;

void status_line_with_dot(Rgba colour, std::string_view text);

}  // namespace quorvel::app
