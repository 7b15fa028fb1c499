/*
 * Places, senses and paints the interactive controls, frame by frame. Buttons, chips, links, the
 * slider and the switch measure themselves, take a spot from place_item and hand the rectangle to
 * behave; the Response it returns decides the colours and goes back to the caller. Selection and
 * on states belong to the caller, who passes them in again each frame, while the slider writes
 * through its reference. The arithmetic at the top touches no ImGui state, so it can be computed
 * without a frame. A switch's animation lives per context, keyed by widget id.
 */
#include "theme/widgets_controls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "shell/ui_context.hpp"
#include "theme/focus_chain.hpp"
#include "theme/theme.hpp"
#include "theme/widgets_text.hpp"

namespace quorvel::app {

// ---- the arithmetic --------------------------------------------------------

bool slider_range_usable(double min, double max, double step) {
    // Equal bounds pass: such a slider has a single value, and slider_fraction answers 0 for it
    // instead of dividing by zero.
    return std::isfinite(min) && std::isfinite(max) && std::isfinite(step) && min <= max && step > 0;
}

// The grid counts from zero, not from min, and the clamp comes last, so both ends stay reachable
// off the grid. With 3 to 48 in steps of 10, 4 snaps to 0 and is raised to 3, while 47 snaps to 50
// and is lowered to 48.
double slider_snap(double value, double min, double max, double step) {
    if (std::isnan(value)) return min;
    // std::round rounds halves away from zero.
    const double snapped = std::round(value / step) * step;
    // A step of zero ends in NaN here (0/0, or infinity times 0), which std::clamp would let
    // through.
    return std::clamp(std::isnan(snapped) ? min : snapped, min, max);
}

// Maps a pointer position to a value; positions off the track count as its nearer end, and a track
// without width as its left end. On a track from 9 to 209 with values 0 to 100 in steps of 5, x =
// 72 gives t = 0.315, then 31.5, then 30.
double slider_value_at(float x, float x0, float x1, double min, double max, double step) {
    const double t = x1 > x0 ? std::clamp((static_cast<double>(x) - x0) / (static_cast<double>(x1) - x0), 0.0, 1.0)
                             : 0.0;
    return slider_snap(t * (max - min) + min, min, max, step);
}

// The step is added before snapping, so an off-grid 12 with step 5 goes up to 17 and lands on 15.
// A direction of 0 counts as up.
double slider_key_step(double value, int direction, double min, double max, double step) {
    const double from = std::isnan(value) ? min : value;
    return slider_snap(from + (direction < 0 ? -step : step), min, max, step);
}

float slider_fraction(double value, double min, double max) {
    // Written as a negation so that NaN bounds fail it too, along with equal and reversed ones.
    if (!(min < max) || std::isnan(value)) return 0.0f;
    return static_cast<float>(std::clamp((value - min) / (max - min), 0.0, 1.0));
}

float slider_knob_x(double value, double min, double max, float x0, float x1) {
    return x0 + slider_fraction(value, min, max) * (x1 - x0);
}

// Cubic ease-out: fast at first, slow at the end, so p = 0.5 already gives 0.875. The clamp holds
// the result at 1 once the time has run out, so nobody has to stop the animation.
float switch_ease(float p) {
    const float q = 1.0f - std::clamp(p, 0.0f, 1.0f);
    return 1.0f - q * q * q;
}

float switch_knob_x(float a, float track_left, float track_right) {
    // The inset of 12 is half the track's height of 24, which leaves 3 around the knob of radius
    // 9. On a track from 0 to 44 the centre runs from 12 to 32.
    return (1.0f - a) * (track_left + 12.0f) + a * (track_right - 12.0f);
}

std::vector<float> segment_widths(std::span<const float> label_widths, bool fit_labels, float available) {
    std::vector<float> widths;
    widths.reserve(label_widths.size());
    const float n = static_cast<float>(std::max<std::size_t>(label_widths.size(), 1));
    // The 8 taken off is the 4-point inset on both sides that segmented_choice adds back to its
    // total: 308 available for three labels gives 100 each. Fitted segments get 14 on either side
    // of their label instead.
    for (float label : label_widths) widths.push_back(fit_labels ? label + 28.0f : (available - 8.0f) / n);
    return widths;
}

// The 56 is the label's start at 40 (14 margin, 18 icon, 8 gap) plus 16 after it; change it
// together with the offsets in icon_toggle_button.
float icon_toggle_width(float label_width, bool show_label) { return show_label ? 56.0f + label_width : 40.0f; }

// Rounding down keeps three cards plus 16 within the width: 410 gives 131 each, 409 in all. Less
// than 16 gives 0, not a negative width.
float card_width(float available) { return std::max(0.0f, std::floor((available - 16.0f) / 3.0f)); }

// ---- behaviour -------------------------------------------------------------

namespace {

bool disabled_here() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// The width an item may take: the row's room when in a row, else the area's.
float available_width() {
    if (const Row* row = Row::current()) return row->layout().remaining();
    return std::max(0.0f, ImGui::GetContentRegionAvail().x);
}

// Both ends are passed because a string_view need not end in a null character.
ImGuiID id_of(std::string_view text) { return ImGui::GetID(text.data(), text.data() + text.size()); }

// The sensing of an item already placed at `bb`.
Response behave(ImGuiID id, const ImRect& bb, const AreaSense& sense) {
    Response response;
    response.id = id;
    response.rect = bb;
    describe(id, sense.role, sense.label, sense.state);
    // Scrolled out of view still counts: Tab scrolls a widget it reaches into view.
    if (sense.focusable && !ImGui::GetCurrentWindow()->SkipItems) focus_chain().add(id, bb);
    // A clipped item leaves here with only its id and rectangle filled in, which is why describe
    // and the focus chain come first. The item queries further down refer to the item added here,
    // so no other may be added in between.
    if (!ImGui::ItemAdd(bb, id)) return response;
    bool hovered = false, held = false, pressed = false;
    if (sense.clicks) {
        pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
        // This activation does not come through ButtonBehavior, so the disabled state has to be
        // tested here.
        if (focus_chain().activated(id) && !disabled_here()) pressed = true;
        // An item can also be held from the keyboard, hence the test of the source before a
        // pointer press is reported.
        if (held && GImGui->ActiveIdSource == ImGuiInputSource_Mouse) focus_chain().pointer_pressed(id);
        response.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    } else {
        hovered = ImGui::ItemHoverable(bb, id);
    }
    response.clicked = pressed;
    response.hovered = hovered;
    response.active = held;
    response.drag_ended = ImGui::IsItemDeactivated();
    if (hovered && sense.hand_cursor && !disabled_here()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return response;
}

ImVec2 text_centred_in(const ImRect& rect, ImVec2 text) {
    return ImVec2(rect.Min.x + (rect.GetWidth() - text.x) / 2, rect.Min.y + (rect.GetHeight() - text.y) / 2);
}

// An empty id falls back on the caption. Buttons with equal captions in one id scope therefore
// need ids of their own, and so does a button whose caption changes, or it would become a
// different widget in the middle of a press.
Response button_with(std::string_view caption, const ButtonLook& look, std::string_view id, Role role,
                     std::string_view state) {
    const TextLook text{look.size, look.text, look.family};
    const ImVec2 measured = text_size(caption, text);
    const ImVec2 size(std::max(look.min_width, measured.x + 2 * spacing::button_padding.x), spacing::interact_size);
    const ImVec2 at = place_item(size);
    ImGui::ItemSize(size);
    const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
    const Response response = behave(id_of(id.empty() ? caption : id), bb, AreaSense{role, caption, state});
    ImDrawList* list = ImGui::GetWindowDrawList();
    const Rgba fill = response.hovered ? look.hover : look.fill;
    if (look.stroke)
        paint_frame(list, bb.Min, bb.Max, themed(fill), themed(*look.stroke), radius::widget);
    else
        list->AddRectFilled(bb.Min, bb.Max, themed(fill), radius::widget);
    paint_text(list, text_centred_in(bb, measured), caption, text);
    return response;
}

// A `since` of minus infinity marks a switch at rest, with no animation to compute.
struct SwitchMotion {
    bool on = false;
    double since = 0;  // when it last changed
    float from = 0;    // the animation value it changed from
};
using SwitchMotions = std::unordered_map<ImGuiID, SwitchMotion>;

// Returns the knob's position from 0 (off) to 1 (on). A switch seen for the first time starts at
// rest in its place, without sliding there. One flipped in mid-slide sets out from where it is:
// turned back at 0.875, it is at about 0.11 halfway through the new animation.
float switch_value(SwitchMotion& motion, bool on, double now, bool fresh) {
    const auto value_at = [&](double t) {
        const float target = motion.on ? 1.0f : 0.0f;
        const auto p = static_cast<float>((t - motion.since) / switch_animation_seconds);
        return motion.from + (target - motion.from) * switch_ease(p);
    };
    if (fresh) {
        motion = SwitchMotion{on, -std::numeric_limits<double>::infinity(), on ? 1.0f : 0.0f};
        return motion.from;
    }
    if (motion.on != on) {
        // Must be read before `motion` is replaced, because value_at looks at the old target and
        // start time through its reference.
        const float current = std::isfinite(motion.since) ? value_at(now) : (motion.on ? 1.0f : 0.0f);
        motion = SwitchMotion{on, now, current};
    }
    if (!std::isfinite(motion.since)) return on ? 1.0f : 0.0f;
    return value_at(now);
}

}  // namespace

Response interactive_area(ImGuiID id, ImVec2 size, const AreaSense& sense) {
    // The position is taken before ItemSize moves the layout cursor on.
    const ImVec2 at = place_item(size);
    ImGui::ItemSize(size);
    return behave(id, ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), sense);
}

Response interactive_area(std::string_view id, ImVec2 size, const AreaSense& sense) {
    return interactive_area(id_of(id), size, sense);
}

// ---- the widgets -----------------------------------------------------------

Response icon_button(const char* id, IconKind kind, std::string_view tooltip) {
    const ImVec2 size(spacing::interact_size, spacing::interact_size);
    const Response response = interactive_area(ImGui::GetID(id), size, AreaSense{Role::Button, tooltip});
    const ImRect& bb = response.rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_frame(list, bb.Min, bb.Max, themed(response.hovered ? palette::hover_fill : palette::button_fill),
                themed(palette::outline), radius::widget);
    constexpr float icon = 18.0f;
    DrawListPainter painter(list);
    paint_icon(painter, ImVec2(bb.Min.x + (size.x - icon) / 2, bb.Min.y + (size.y - icon) / 2), icon, kind,
               palette::text);
    // IsItemHovered asks about the last item added, so nothing may add one between the area and
    // this test.
    if (ImGui::IsItemHovered()) text_tooltip(tooltip);
    return response;
}

Response icon_toggle_button(IconKind kind, std::string_view label_text, bool on, bool show_label) {
    const TextLook text{14, on ? palette::accent : palette::text, Family::Semibold};
    const ImVec2 measured = text_size(label_text, text);
    const ImVec2 size(icon_toggle_width(measured.x, show_label), spacing::interact_size);
    // The label serves as id and description even when it is not drawn, so switching show_label
    // keeps the widget's identity.
    const Response response =
        interactive_area(id_of(label_text), size, AreaSense{Role::CheckBox, label_text, on ? "on" : "off"});
    const ImRect& bb = response.rect;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Being on outranks being hovered, so a lit button looks the same under the pointer.
    const Rgba fill = on ? palette::toggle_on_fill : response.hovered ? palette::hover_fill : palette::raised_fill;
    const Rgba stroke = on ? palette::accent : response.hovered ? palette::outline : palette::line;
    paint_frame(list, bb.Min, bb.Max, themed(fill), themed(stroke), radius::widget);
    constexpr float icon = 18.0f;
    const float icon_y = bb.Min.y + (size.y - icon) / 2;
    const float icon_x = show_label ? bb.Min.x + 14 : bb.Min.x + (size.x - icon) / 2;
    DrawListPainter painter(list);
    paint_icon(painter, ImVec2(icon_x, icon_y), icon, kind, text.colour);
    if (show_label)
        paint_text(list, ImVec2(bb.Min.x + 40, bb.Min.y + (size.y - measured.y) / 2), label_text, text);
    else if (ImGui::IsItemHovered())
        text_tooltip(label_text);
    return response;
}

bool collapsing_section(const char* label) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Has to be the id CollapsingHeader derives from the same label, since the stored open state
    // is looked up by it. A header with nothing stored reads as 0, closed, so its first activation
    // from the focus chain opens it.
    const ImGuiID id = window->GetID(label);
    // The header keeps its open state under its own identity.
    if (focus_chain().activated(id) && !disabled_here())
        ImGui::SetNextItemOpen(window->DC.StateStorage->GetInt(id, 0) == 0);
    const bool open = ImGui::CollapsingHeader(label);
    if (GImGui->LastItemData.ID == id) register_focusable();  // drawn, not skipped
    return open;
}

Response text_button(std::string_view caption, const ButtonLook& look, std::string_view id) {
    return button_with(caption, look, id, Role::Button, {});
}

Response tall_button(std::string_view caption, std::string_view id) { return text_button(caption, ButtonLook{}, id); }

Response primary_button(std::string_view caption, std::string_view id) {
    ButtonLook look;
    look.fill = palette::accent;
    // Set as well as the fill, because button_with swaps in the hover colour under the pointer and
    // the on_accent text is meant for the accent.
    look.hover = palette::accent;
    look.stroke.reset();
    look.text = palette::on_accent;
    look.family = Family::Semibold;
    return text_button(caption, look, id);
}

// Only reports the click; the caller decides what becomes selected and passes it in on the next
// frame.
Response chip(std::string_view caption, bool selected, std::string_view id) {
    ButtonLook look;
    look.family = Family::Semibold;
    if (selected) {
        look.fill = palette::accent;
        look.hover = palette::accent;
        look.stroke.reset();
        look.text = palette::on_accent;
    }
    return button_with(caption, look, id, Role::RadioButton, selected ? "selected" : "not selected");
}

Response value_slider(double& value, double min, double max, double step, std::string_view name) {
    const bool usable = slider_range_usable(min, max, step);
    // Lasts to the end of the function, so a slider with an unusable range is still drawn, with
    // its knob at the left, but takes no input and leaves `value` alone.
    const DisabledArea area(!usable);
    const std::string state = fmt::format("{}", value);
    const ImVec2 size(available_width(), 28);
    Response response = interactive_area(id_of(name), size, AreaSense{Role::Slider, name, state});
    const ImRect& bb = response.rect;
    // The track is inset by the knob's radius of 9, so the knob stays inside the item at both
    // ends.
    const float x0 = bb.Min.x + 9, x1 = bb.Max.x - 9, cy = (bb.Min.y + bb.Max.y) / 2;
    if (usable) {
        ImGuiContext& g = *GImGui;
        // Starts from the value as it is, unsnapped: an off-grid value from the caller stays until
        // the user moves it.
        double next = value;
        if (response.active && g.ActiveIdSource == ImGuiInputSource_Mouse)
            next = slider_value_at(ImGui::GetIO().MousePos.x, x0, x1, min, max, step);
        if (g.NavId == response.id && !disabled_here()) {
            const bool down = ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow) || ImGui::IsKeyPressedMap(ImGuiKey_DownArrow);
            const bool up = ImGui::IsKeyPressedMap(ImGuiKey_RightArrow) || ImGui::IsKeyPressedMap(ImGuiKey_UpArrow);
            if (down) next = slider_key_step(next, -1, min, max, step);
            if (up) next = slider_key_step(next, +1, min, max, step);
            // The arrows step the value; they must not also move the focus.
            if (down || up) ImGui::NavMoveRequestCancel();
        }
        // A value that is not a number and stays so is no change.
        if (next != value && !(std::isnan(next) && std::isnan(value))) {
            // Reached only when the value differs, so holding the knob still or pressing an arrow
            // at the end of the range reports no change.
            value = next;
            response.changed = true;
        }
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Computed after the input, so the knob follows the pointer in the same frame.
    const float xk = usable ? slider_knob_x(value, min, max, x0, x1) : x0;
    list->AddRectFilled(ImVec2(x0, cy - 3), ImVec2(x1, cy + 3), themed(palette::track_fill), 3);
    if (xk > x0) list->AddRectFilled(ImVec2(x0, cy - 3), ImVec2(xk, cy + 3), themed(palette::accent), 3);
    list->AddCircleFilled(ImVec2(xk, cy), 9, themed(palette::accent));
    return response;
}

Response toggle_switch(bool on, std::string_view name, double now) {
    const ImVec2 size(44, spacing::interact_size);
    const ImGuiID id = id_of(name);
    Response response = interactive_area(id, size, AreaSense{Role::CheckBox, name, on ? "on" : "off"});
    // A click asks for a change but flips nothing here; the slide begins when the caller passes
    // the new `on`.
    response.changed = response.clicked;
    auto& motions = per_context<SwitchMotions>();
    // `fresh` is true only when this id had no entry. Entries stay, so a switch that returns in
    // another state slides from its old one.
    const auto [entry, fresh] = motions.try_emplace(id);
    const float a = switch_value(entry->second, on, now, fresh);
    const ImRect& cell = response.rect;
    const float cy = (cell.Min.y + cell.Max.y) / 2;
    const float left = cell.Min.x + (cell.GetWidth() - 44) / 2, right = left + 44;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(left, cy - 12), ImVec2(right, cy + 12), themed(on ? palette::accent : palette::track_fill),
                        12);
    list->AddCircleFilled(ImVec2(switch_knob_x(a, left, right), cy), 9, themed(on ? palette::on_accent : palette::text));
    return response;
}

Response toggle_switch(bool on, std::string_view name) { return toggle_switch(on, name, ImGui::GetTime()); }

std::optional<std::size_t> segmented_choice(std::string_view name, std::span<const std::string_view> labels,
                                            std::optional<std::size_t> selected, Rgba frame_fill, bool fit_labels) {
    const TextLook look{14, palette::text_soft, Family::Semibold};
    std::vector<float> label_widths;
    label_widths.reserve(labels.size());
    for (std::string_view text : labels) label_widths.push_back(text_size(text, look).x);
    const std::vector<float> widths = segment_widths(label_widths, fit_labels, available_width());
    float total = 8;
    for (float w : widths) total += w;
    const ImVec2 size(total, 48);
    const ImVec2 at = place_item(size);
    ImGui::ItemSize(size);
    const ImRect frame(at, ImVec2(at.x + size.x, at.y + size.y));
    // The whole frame is one layout item without an id. The segments are sensed inside it and must
    // not advance the layout themselves.
    ImGui::ItemAdd(frame, 0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (frame_fill == palette::panel_fill)
        list->AddRectFilled(frame.Min, frame.Max, themed(frame_fill), 12);
    else
        paint_frame(list, frame.Min, frame.Max, themed(frame_fill), themed(palette::line), 12);

    std::optional<std::size_t> clicked;
    // Segment ids are built from the name and the index, so two choices with the same labels stay
    // apart and a changed label keeps its id.
    ImGui::PushID(name.data(), name.data() + name.size());
    float x = frame.Min.x + 4;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Segments touch one another and are 40 high, the frame's 48 less 4 at top and bottom.
        // With widths of 100 they cover 4 to 104, 104 to 204 and so on.
        const ImRect bb(ImVec2(x, frame.Min.y + 4), ImVec2(x + widths[i], frame.Min.y + 44));
        x += widths[i];
        // An empty `selected` equals no index, so no segment is lit.
        const bool is_selected = selected == i;
        const Response r = behave(ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)), bb,
                                  AreaSense{Role::RadioButton, labels[i], is_selected ? "selected" : "not selected"});
        // A click on the segment already selected is returned too.
        if (r.clicked) clicked = i;
        if (is_selected)
            list->AddRectFilled(bb.Min, bb.Max, themed(palette::accent), 8);
        else if (r.hovered)
            list->AddRectFilled(bb.Min, bb.Max, themed(palette::hover_fill), 8);
        TextLook text = look;
        text.colour = is_selected ? palette::on_accent : r.hovered ? palette::text : palette::text_soft;
        // In equal-width segments a label may be wider than its segment; it is cut off there
        // instead of running into its neighbour.
        list->PushClipRect(bb.Min, bb.Max, true);
        paint_text(list, text_centred_in(bb, text_size(labels[i], text)), labels[i], text);
        list->PopClipRect();
    }
    ImGui::PopID();
    return clicked;
}

Response hyperlink(std::string_view text, float size, Rgba colour, std::string_view id) {
    const TextLook look{size, colour};
    const ImVec2 measured = text_size(text, look);
    // The sensed area is exactly the text, without the padding or minimum height of a button.
    const Response response = interactive_area(id_of(id.empty() ? text : id), measured, AreaSense{Role::Link, text});
    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_text(list, response.rect.Min, text, look);
    if (response.hovered)
        list->AddRectFilled(ImVec2(response.rect.Min.x, response.rect.Max.y - 1), response.rect.Max, themed(colour));
    return response;
}

void spinner(float size, double now, Rgba colour) {
    const ImVec2 at = place_item(ImVec2(size, size));
    ImGui::Dummy(ImVec2(size, size));
    const float stroke = std::max(1.5f, size / 8);
    const ImVec2 centre(at.x + size / 2, at.y + size / 2);
    // Half the stroke lies outside the path, so the radius shrinks by that much to stay within
    // `size`: 16 gives a stroke of 2 and a radius of 7, reaching 8.
    const float r = size / 2 - stroke / 2;
    // One turn a second: a time of 12.25 starts the three-quarter arc at a quarter turn. The whole
    // seconds are dropped before the cast to float, so a long running time costs no precision.
    const auto start = static_cast<float>(std::fmod(now, 1.0) * 2 * std::numbers::pi);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PathArcTo(centre, r, start, start + 1.5f * std::numbers::pi_v<float>, 24);
    list->PathStroke(themed(colour), 0, stroke);
}

void spinner(float size) { spinner(size, ImGui::GetTime(), palette::text_weak); }

}  // namespace quorvel::app
