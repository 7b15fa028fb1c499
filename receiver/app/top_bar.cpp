/*
 * Computes where the logo, name and two buttons of the top bar go, then draws them. One pure
 * function turns the row's corners and the measured texts into a layout, and the drawing code
 * places items at its absolute positions, so what is measured must match what is drawn. Presses
 * change only the UI state.
 */
#include "top_bar.hpp"

#include "application.hpp"
#include "palette.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace quorvel::app {
namespace {
constexpr const char* guide_label = "Guide";
}

// Works inwards from both ends. With item spacing 8 and interact size 40, a row from (0, 0) to
// (800, 56) puts the logo at y 14, the name at x 36 and settings at x 760; a 60-wide guide button
// then starts at 692.
TopBarLayout top_bar_layout(ImVec2 row_min, ImVec2 row_max, bool has_logo, const TextMeasurer& measure) {
    TopBarLayout layout;
    const float middle = (row_min.y + row_max.y) / 2;
    float x = row_min.x;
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
    layout.guide_size = ImVec2(std::max(label.x + 2 * spacing::button_padding.x, spacing::interact_size),
                               std::max(label.y + 2 * spacing::button_padding.y, spacing::interact_size));
    right -= spacing::item.x + layout.guide_size.x;
    layout.guide = ImVec2(right, middle - layout.guide_size.y / 2);
    layout.right_start = right;
    return layout;
}

// The working copy is overwritten on every press, so edits still in it are dropped by the closing
// press too.
void press_settings(UiState& ui, const engine::EngineSnapshot& snapshot, bool autostart_on) {
    ui.edited_settings = snapshot.settings;
    ui.autostart_on = autostart_on;
    ui.settings_open = !ui.settings_open;
}

void press_guide(UiState& ui) {
    ui.guide_step = 0;
    ui.guide_open = true;
}

void top_bar_content(ReceiverApp& app, const engine::EngineSnapshot& snapshot, ImVec2 row_min, ImVec2 row_max) {
    const Texture* logo = app.logo();
    const TopBarLayout layout = top_bar_layout(row_min, row_max, logo != nullptr, FontMeasurer());
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The layout holds a logo position exactly when the texture was there to be measured for.
    if (logo != nullptr && layout.logo) {
        const ImVec2 max(layout.logo->x + top_bar_logo_size, layout.logo->y + top_bar_logo_size);
        list->AddImageRounded(logo->id(), *layout.logo, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                              top_bar_logo_radius);
    }
    ImGui::SetCursorScreenPos(layout.name);
    strong_text(product_name, top_bar_name_size);
    top_bar_buttons(app, snapshot, layout);
}

void top_bar_buttons(ReceiverApp& app, const engine::EngineSnapshot& snapshot, const TopBarLayout& layout) {
    ImGui::SetCursorScreenPos(layout.settings);
    if (icon_button("##settings", IconKind::Gear, "Settings").clicked)
        press_settings(app.ui(), snapshot, app.read_autostart());

    ImGui::SetCursorScreenPos(layout.guide);
    // Must be the font the layout measured the label with, or the text would not fit guide_size.
    ImGui::PushFont(fonts().get(TextStyle::Button));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius::widget);
    const bool guide = ImGui::Button(guide_label, layout.guide_size);
    // Asks about the last submitted item, so it has to follow the button directly.
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (guide) press_guide(app.ui());
}

}  // namespace quorvel::app
