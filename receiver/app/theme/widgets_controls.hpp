#pragma once
// The theme's interactive widgets: icon buttons, text buttons and chips,
// the slider, the on/off switch, segmented choices, clickable areas for
// cards, the hyperlink and the spinner.
//
// Each is immediate-mode: called every frame with the current value, it
// takes its place (place_item), senses pointer and keyboard, paints itself
// and reports what happened in this frame; the caller changes its own value.
// Every one joins the focus chain (Tab reaches it, Space and Enter click
// it), shows the pointing hand while hovered when enabled, and describes
// its role, name and state to the accessibility sink. Inside
// ImGui::BeginDisabled() they sense nothing and fade with the style alpha.
// Identities come from the id or name given (under ImGui's ID stack), never
// from a shown text that may change.
//
// The arithmetic (slider values, key steps, knob positions, widths) is in
// free functions so it can be tested without ImGui.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "theme/accessibility.hpp"
#include "theme/fonts.hpp"
#include "theme/icons.hpp"
#include "theme/palette.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {

// ---- the arithmetic --------------------------------------------------------

// A slider range that can be drawn: both ends finite, min <= max, and a
// finite step greater than 0.
bool slider_range_usable(double min, double max, double step);
// `value` rounded to a whole number of steps (halves away from zero) and
// clamped to [min, max]; a value that is not a number becomes min.
double slider_snap(double value, double min, double max, double step);
// The value under the pointer at `x` on a track from x0 to x1.
double slider_value_at(float x, float x0, float x1, double min, double max, double step);
// One arrow-key step: `direction` -1 (Left/Down) or +1 (Right/Up).
double slider_key_step(double value, int direction, double min, double max, double step);
// The filled fraction of the track: 0 when min == max or the value is not a number.
float slider_fraction(double value, double min, double max);
// The knob's x on a track from x0 to x1.
float slider_knob_x(double value, double min, double max, float x0, float x1);

// The switch's knob position: cubic ease-out of the elapsed fraction.
inline constexpr double switch_animation_seconds = 1.0 / 12.0;
float switch_ease(float elapsed_fraction);
// The knob's centre x for animation value `a` (0 off, 1 on) on a track.
float switch_knob_x(float a, float track_left, float track_right);

// Segment widths: fitting the labels (label width + 28 each), or equal
// shares of (available − 8) when not fitting.
std::vector<float> segment_widths(std::span<const float> label_widths, bool fit_labels, float available);
// The icon toggle button's width: 56 + the label's width with the label
// shown, else 40.
float icon_toggle_width(float label_width, bool show_label);
// Cards in rows of three: floor((available − 16) / 3).
float card_width(float available);

// ---- the widgets -----------------------------------------------------------

// What a clickable area says about itself.
struct AreaSense {
    Role role = Role::Button;
    std::string_view label;   // the accessible name
    std::string_view state;   // the accessible state, if the role has one
    bool clicks = true;       // false: senses hovering only (an unavailable card)
    bool hand_cursor = true;  // shown while hovered (when enabled)
    bool focusable = true;    // joins the focus chain
};

// The behaviour every theme widget is built on: takes `size` at its place,
// senses the pointer (and keyboard activation) under `id`, and describes
// itself. Panels use it for their own cards and paint on its rectangle.
Response interactive_area(ImGuiID id, ImVec2 size, const AreaSense& sense);
Response interactive_area(std::string_view id, ImVec2 size, const AreaSense& sense);

// 40 x 40: fill `hover_fill` when hovered else `button_fill`, 1-point
// `outline`, radius 10, the icon 18 x 18 in `text`; `tooltip` is its hover
// text and accessible name. `id` is its identity.
Response icon_button(const char* id, IconKind kind, std::string_view tooltip);

// 40 high; with the label 56 + label wide, else 40 x 40 with the label as
// tooltip. Fill `toggle_on_fill` / `hover_fill` / `raised_fill`, outline
// `accent` / `outline` / `line`, icon and label in `accent` when on. A check
// box to accessibility. Identity: the label.
Response icon_toggle_button(IconKind kind, std::string_view label, bool on, bool show_label);

// The toolkit's collapsing header in the theme's Tab order: Enter opens or
// closes it, as Space and a click do. Returns whether it is open.
bool collapsing_section(const char* label);

// How a text button looks.
struct ButtonLook {
    Rgba fill = palette::widget_fill;
    Rgba hover = palette::hover_fill;
    std::optional<Rgba> stroke = palette::outline;
    Rgba text = palette::text;
    Family family = Family::Proportional;
    float size = 14;
    float min_width = 0;
};
// A button 40 high, radius 10, the caption 14 in from each side; identity
// `id`, else the caption.
Response text_button(std::string_view caption, const ButtonLook& look, std::string_view id = {});
// The standard button: caption in `text` on `widget_fill`.
Response tall_button(std::string_view caption, std::string_view id = {});
// A primary action ("Connect", "Apply"): semi-bold `on_accent` on `accent`.
Response primary_button(std::string_view caption, std::string_view id = {});
// A choice chip: semi-bold; `on_accent` on `accent` without outline when
// selected, else `text` on `widget_fill` with an `outline`. A radio button
// to accessibility.
Response chip(std::string_view caption, bool selected, std::string_view id = {});

// The available width x 28 slider over [min, max] in `step`s; `name` is
// its identity and accessible name. The pointer sets the value while it
// presses or drags; Left/Down and Right/Up step it while it has focus.
// `changed` is set when the value changed this frame, `drag_ended` when the
// press or drag ended. A step by the keyboard comes as `changed` without
// `active`: callers that commit at the end of a drag commit it at once. A range that is not usable (reversed, not finite, a
// step not above 0) draws the slider disabled and leaves `value` alone.
Response value_slider(double& value, double min, double max, double step, std::string_view name);

// A 44 x 40 cell with a 44 x 24 track (`accent` on, `track_fill` off) and
// a knob that slides over switch_animation_seconds from the instant `now`
// (seconds) of the change. `changed` is set when it was clicked; the caller
// flips its value. `name` is its identity and accessible name.
Response toggle_switch(bool on, std::string_view name, double now);
Response toggle_switch(bool on, std::string_view name);  // now = ImGui::GetTime()

// A frame 48 high holding one 40-high segment per label; returns the index
// of the segment clicked in this frame. Segment identities derive from
// `name` and the index. No outline when `frame_fill` is `panel_fill`.
std::optional<std::size_t> segmented_choice(std::string_view name, std::span<const std::string_view> labels,
                                            std::optional<std::size_t> selected, Rgba frame_fill, bool fit_labels);

// A text link ("See all"): `colour` text, underlined while hovered.
Response hyperlink(std::string_view text, float size = 12, Rgba colour = palette::accent, std::string_view id = {});

// A busy indicator `size` points square: a three-quarter arc in `colour`
// turning once a second at `now` (seconds).
void spinner(float size, double now, Rgba colour = palette::text_weak);
void spinner(float size);  // now = ImGui::GetTime()

}  // namespace quorvel::app
