/*
 * Draws the shared text, tooltip and icon button on ImGui's current window. The button senses
 * input first and then paints itself, through the same frame painter that other widgets can call.
 */
#include "widgets.hpp"

#include <cmath>
#include <numbers>

#include "fonts.hpp"
#include "palette.hpp"
#include "theme.hpp"

namespace quorvel::app {

void strong_text(std::string_view text, float size) {
    ImGui::PushFont(fonts().get(Family::Semibold, size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    // Passing the end pointer means the view needs no terminator, and percent signs stay literal.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void text_tooltip(std::string_view text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
}

Response icon_button(const char* id, IconKind kind, std::string_view tooltip) {
    const ImVec2 size(spacing::interact_size, spacing::interact_size);
    // Read before the button is submitted, because that moves the cursor on.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    Response response;
    // Senses without drawing, so the hover result is known before the fill is chosen.
    response.clicked = ImGui::InvisibleButton(id, size);
    response.hovered = ImGui::IsItemHovered();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    paint_frame(list, min, max, ImGui::GetColorU32(to_imgui(response.hovered ? palette::hover_fill : palette::button_fill)),
                ImGui::GetColorU32(to_imgui(palette::outline)), radius::widget);
    constexpr float icon = 18.0f;
    DrawListPainter painter(list);
    paint_icon(painter, ImVec2(min.x + (size.x - icon) / 2, min.y + (size.y - icon) / 2), icon, kind, palette::text);
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        text_tooltip(tooltip);
    }
    return response;
}

// A 40 x 40 frame of radius 10 with a 1-point stroke gets a 38 x 38 fill of radius 9. The stroke
// colour lies under the whole fill, so a translucent fill lets it show through.
void paint_frame(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 stroke, float rounding,
                 float stroke_width) {
    list->AddRectFilled(min, max, stroke, rounding);
    list->AddRectFilled(ImVec2(min.x + stroke_width, min.y + stroke_width),
                        ImVec2(max.x - stroke_width, max.y - stroke_width), fill,
                        rounding > stroke_width ? rounding - stroke_width : 0.0f);
}

}  // namespace quorvel::app
