#pragma once
// The few layout pieces the pairing, guide and settings dialogs share beyond
// the theme's widgets: exact vertical gaps, a fixed content width, and texts
// at a size and colour that wrap at a given width (the dialogs' columns).
// Texts are drawn as they are: nothing here reads a text as a format string
// or makes an identity from one.

#include <string_view>

#include <imgui.h>

#include "fonts.hpp"
#include "palette.hpp"

namespace quorvel::app {

inline constexpr float spinner_size = 14.0f;
inline constexpr float dialog_button_height = 40.0f;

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

// For layouts that place a button before drawing it: the width a button of
// this label takes, and the two looks by a fixed identity (`id`), reporting
// a click.
float button_width(std::string_view label, bool primary);
bool primary_button(const char* id, std::string_view label);
bool secondary_button(const char* id, std::string_view label);

// A row of `height` points spanning the available width whose items are put
// from the right edge leftwards, each centred vertically; for items of a
// known size (see Row for the theme's own items). The cursor moves below the
// row when it ends.
class RightToLeftRow {
public:
    explicit RightToLeftRow(float height = dialog_button_height);
    ~RightToLeftRow();
    RightToLeftRow(const RightToLeftRow&) = delete;
    RightToLeftRow& operator=(const RightToLeftRow&) = delete;

    // Places the cursor for the next item of this size; draw it right after.
    void next(ImVec2 size);
    float right_edge() const { return right_; }

private:
    float left_, top_, height_, right_, width_;
};

}  // namespace quorvel::app
