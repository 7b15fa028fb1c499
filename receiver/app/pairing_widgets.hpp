#pragma once
// The few drawing pieces the pairing, guide and settings screens share:
// texts at a size and colour, the two button looks (the accent "primary"
// button and the plain tall "secondary" one), a text link,
// and a row whose items are placed from its right edge towards the left
// (ImGui lays out left to right only). Texts are drawn as they are: nothing
// here reads a text as a format string or makes an identity from one.

#include <string_view>

#include <imgui.h>

#include "fonts.hpp"
#include "palette.hpp"
#include "widgets_controls.hpp"  // spinner

namespace quorvel::app {

inline constexpr float dialog_button_height = 40.0f;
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

// The width a button of this label takes.
float button_width(std::string_view label, bool primary);
// The accent button: semibold label in the text-on-accent colour on the
// accent fill, no outline, 40 high, corner radius 10. `id` is its identity.
bool primary_button(const char* id, std::string_view label);
// The plain tall button: label in the text colour on the default button fill.
bool secondary_button(const char* id, std::string_view label);

// Text in the link colour that shows a pointing hand and reports a click.
bool text_link(const char* id, std::string_view text, float size, Rgba colour);

// A row of `height` points spanning the available width; items are put from
// the right edge leftwards, each centred vertically. The cursor moves below
// the row when it ends.
class RightToLeftRow {
public:
    explicit RightToLeftRow(float height = dialog_button_height);
    ~RightToLeftRow();
    RightToLeftRow(const RightToLeftRow&) = delete;
    RightToLeftRow& operator=(const RightToLeftRow&) = delete;

    // Places the cursor for the next item of this size; draw it right after.
    void next(ImVec2 size);
    // What is left between the row's left edge and the last item placed.
    float left_edge() const { return left_; }
    float right_edge() const { return right_; }

private:
    float left_, top_, height_, right_, width_;
};

}  // namespace quorvel::app
