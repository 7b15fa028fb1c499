/*
 * Draws the main window's top bar: logo and product name at the left, guide and settings buttons
 * at the right, and the phone picker over the centre. Positions and texts come from plain
 * functions that take sizes or the snapshot, and the drawing functions then use those results.
 * Presses of the two buttons are returned to the caller, whereas the picker's click is handled
 * here by opening the phones menu under it.
 */
#include "panels/top_bar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/engine_api.hpp"
#include "shell/screens.hpp"
#include "shell/texture.hpp"
#include "theme/palette.hpp"
#include "theme/popup.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {
// The layout measures this text and the button draws it, so sharing one constant keeps the
// button's size fitted to its label. ImGui also derives the button's ID from it.
constexpr const char* guide_label = "Guide";
}  // namespace

// Works inwards from both ends of the row, centring each element on the row's middle line.
// left_end and right_start record where the two groups stop, which bounds the free space between
// them. The groups are not kept apart here: in a narrow row right_start can fall left of left_end.
TopBarLayout top_bar_layout(ImVec2 row_min, ImVec2 row_max, bool has_logo, const TextMeasurer& measure) {
    TopBarLayout layout;
    const float middle = (row_min.y + row_max.y) / 2;
    float x = row_min.x;
    // Without a logo the name moves to the row's left edge, leaving no empty slot.
    if (has_logo) {
        layout.logo = ImVec2(x, middle - top_bar_logo_size / 2);
        x += top_bar_logo_size + spacing::item.x;
    }
    layout.name_size = measure.measure(Family::Semibold, top_bar_name_size, product_name);
    layout.name = ImVec2(x, middle - layout.name_size.y / 2);
    layout.left_end = x + layout.name_size.x;

    float right = row_max.x - spacing::interact_size;
    layout.settings = ImVec2(right, middle - spacing::interact_size / 2);
    const auto button = text_style(TextStyle::Button);
    const ImVec2 label = measure.measure(button.family, button.size, guide_label);
    // The label plus padding on both sides, but never smaller than the interaction size in either
    // direction, so a short label still gives a full-sized target.
    layout.guide_size = ImVec2(std::max(label.x + 2 * spacing::button_padding.x, spacing::interact_size),
                               std::max(label.y + 2 * spacing::button_padding.y, spacing::interact_size));
    right -= spacing::item.x + layout.guide_size.x;
    layout.guide = ImVec2(right, middle - layout.guide_size.y / 2);
    layout.right_start = right;
    return layout;
}

// The editable copy is refreshed on each press, also on one that closes the window, so edits left
// in it are replaced by the snapshot's settings.
void press_settings(UiState& ui, const engine::EngineSnapshot& snapshot) {
    ui.settings_window.edited = snapshot.settings;
    ui.settings_window.open = !ui.settings_window.open;
}

// Begins at the first step each time, and sets open without toggling, so a press while the guide
// is open takes it back to the start.
void press_guide(UiState& ui) {
    ui.guide.step = 0;
    ui.guide.open = true;
}

// The same logo test feeds the layout and the drawing, so the name's offset and the picture agree.
TopBarPress top_bar_content(const Texture* logo, ImVec2 row_min, ImVec2 row_max) {
    const TopBarLayout layout = top_bar_layout(row_min, row_max, logo != nullptr, FontMeasurer());
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (logo != nullptr && layout.logo) {
        const ImVec2 max(layout.logo->x + top_bar_logo_size, layout.logo->y + top_bar_logo_size);
        list->AddImageRounded(logo->id(), *layout.logo, max, ImVec2(0, 0), ImVec2(1, 1), themed(untinted),
                              top_bar_logo_radius);
    }
    ImGui::SetCursorScreenPos(layout.name);
    strong_text(product_name, top_bar_name_size);
    return top_bar_buttons(layout);
}

TopBarPress top_bar_buttons(const TopBarLayout& layout) {
    TopBarPress press;
    ImGui::SetCursorScreenPos(layout.settings);
    press.settings = icon_button("##settings", IconKind::Gear, "Settings").clicked;

    ImGui::SetCursorScreenPos(layout.guide);
    // Must be the style the layout measured with, or the label would not fit the size computed for
    // it.
    ImGui::PushFont(fonts().get(TextStyle::Button));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius::widget);
    bool guide = ImGui::Button(guide_label, layout.guide_size);
    // A stock button: Tab reaches it only through the chain, which also gives Enter.
    register_focusable();
    // GetItemID refers to the last item submitted, so this has to stay ahead of any other widget.
    // A mouse click and a keyboard activation end in the same result.
    guide = guide || focus_chain().activated(ImGui::GetItemID());
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    press.guide = guide;
    return press;
}

}  // namespace quorvel::app

namespace quorvel::app {

// The first case that applies wins: a session, then a connection attempt, then phones found, then
// nothing. A session without frames still counts as starting, and its latency and battery are left
// out until the first frame arrives.
PickerText picker_text(const engine::EngineSnapshot& snapshot) {
    if (const auto& session = snapshot.session) {
        std::string title = session->hello ? session->hello->name : "Phone";
        if (session->frames_received == 0) return {std::move(title), "Starting video\u2026", palette::caution};
        // Parts are appended only when known: a round trip of 24.5 ms and a battery at 0.8 give
        // "Connected · 24 ms · 80%", the tie going to the even number.
        std::string status = "Connected";
        // Whole milliseconds and percent, ties to even, as the formatter rounds.
        if (session->rtt_ms) status += fmt::format(" \u00b7 {:.0f} ms", *session->rtt_ms);
        if (session->state && session->state->battery)
            status += fmt::format(" \u00b7 {:.0f}%", *session->state->battery * 100);
        return {std::move(title), std::move(status), palette::good};
    }
    if (snapshot.connecting_to) return {*snapshot.connecting_to, "Connecting\u2026", palette::caution};
    if (!snapshot.phones.empty()) {
        // One paired phone among those found is enough to offer a choice; only when none is paired
        // does the title ask for pairing.
        const bool any_paired = std::any_of(snapshot.phones.begin(), snapshot.phones.end(), [&](const auto& phone) {
            return engine::phone_is_paired(snapshot.paired, phone);
        });
        return {any_paired ? "Choose a phone" : "Pair a phone", fmt::format("{} found", snapshot.phones.size()),
                palette::text_weak};
    }
    return {"No phone", "Looking on your Wi-Fi\u2026", palette::text_weak};
}

std::string picker_label(const PickerText& text) { return fmt::format("Phone: {}, {}", text.title, text.status); }

// Centres the picker on the bar and sets its parts from its own edges. The title starts 34 in and
// the status 10 after it, so the status ends 44 plus both text widths from the left. The chevron
// starts 29 before the right edge, which leaves picker_spacing minus 73 between them; a
// picker_spacing below 73 would put the chevron on the text.
PickerLayout picker_layout(ImVec2 bar_min, ImVec2 bar_max, ImVec2 title_size, ImVec2 status_size) {
    const float width = title_size.x + status_size.x + picker_spacing;
    const ImVec2 centre((bar_min.x + bar_max.x) / 2, (bar_min.y + bar_max.y) / 2);
    PickerLayout layout;
    layout.min = ImVec2(centre.x - width / 2, centre.y - picker_height / 2);
    layout.max = ImVec2(centre.x + width / 2, centre.y + picker_height / 2);
    const float left = layout.min.x, right = layout.max.x, middle = centre.y;
    layout.dot = ImVec2(left + 20, middle);
    layout.title = ImVec2(left + 34, middle - title_size.y / 2);
    layout.status = ImVec2(left + 34 + title_size.x + 10, middle - status_size.y / 2);
    layout.chevron = ImVec2(right - 29, middle - picker_chevron_size / 2);
    return layout;
}

TopBarPress show_top_bar(const Texture* logo, PhonesMenuState& menu, engine::EngineApi& engine,
                         const engine::EngineSnapshot& snapshot, ImVec2 bar_min, ImVec2 bar_max) {
    const TopBarPress press = top_bar_content(logo, bar_min, bar_max);

    // The texts are made once and used for measuring, for the accessible label and for painting,
    // so all three agree. The families and size measured here must match those painted below, or
    // the parts would drift out of place.
    const PickerText text = picker_text(snapshot);
    const FontMeasurer measure;
    const ImVec2 title_size = measure.measure(Family::Semibold, picker_text_size, text.title);
    const ImVec2 status_size = measure.measure(Family::Proportional, picker_text_size, text.status);
    const PickerLayout layout = picker_layout(bar_min, bar_max, title_size, status_size);

    // The picker is placed after the ends, so it lies on top of the bar's
    // centre. It is a button to the keyboard and to assistive tools.
    ImGui::SetCursorScreenPos(layout.min);
    const std::string label = picker_label(text);
    const Response picker = interactive_area(
        "##phone-picker", ImVec2(layout.max.x - layout.min.x, layout.max.y - layout.min.y), AreaSense{Role::Button, label});

    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_frame(list, layout.min, layout.max, themed(picker.hovered ? palette::hover_fill : palette::raised_fill),
                themed(palette::outline), 255.0f);
    list->AddCircleFilled(layout.dot, picker_dot_radius, themed(text.colour));
    paint_text(list, layout.title, text.title, TextLook{picker_text_size, palette::text, Family::Semibold});
    paint_text(list, layout.status, text.status, TextLook{picker_text_size, palette::text_weak});
    DrawListPainter painter(list);
    paint_icon(painter, layout.chevron, picker_chevron_size, IconKind::ChevronDown, palette::text_weak);

    PopupFrame frame;
    frame.width = picker_popup_width;
    frame.gap = picker_popup_gap;
    frame.side = PopupSide::Below;
    frame.align = PopupAlign::Centre;
    // Anchored to the picker's rectangle and opened by its click. The call is made every frame,
    // clicked or not, and the menu and the closing call run only when it reports the popup as
    // open.
    if (begin_anchored_popup("##phones", layout.min, layout.max, picker.clicked, frame)) {
        phones_menu(menu, engine, snapshot);
        end_anchored_popup();
    }
    return press;
}

}  // namespace quorvel::app
