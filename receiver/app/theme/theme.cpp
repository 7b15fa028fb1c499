#include "theme/theme.hpp"

#include <cfloat>
#include <initializer_list>

#include <imgui_internal.h>

#include "theme/palette.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {

void install_theme(ImGuiStyle& style) {
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    using namespace palette;
    c[ImGuiCol_Text] = to_imgui_vec(text);
    c[ImGuiCol_WindowBg] = to_imgui_vec(window_fill);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = to_imgui_vec(window_fill);
    c[ImGuiCol_Border] = to_imgui_vec(outline);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = to_imgui_vec(widget_fill);
    c[ImGuiCol_FrameBgHovered] = to_imgui_vec(hover_fill);
    c[ImGuiCol_FrameBgActive] = to_imgui_vec(hover_fill);
    c[ImGuiCol_TitleBg] = to_imgui_vec(window_fill);
    c[ImGuiCol_TitleBgActive] = to_imgui_vec(window_fill);
    c[ImGuiCol_TitleBgCollapsed] = to_imgui_vec(window_fill);
    c[ImGuiCol_MenuBarBg] = to_imgui_vec(window_fill);
    c[ImGuiCol_Button] = to_imgui_vec(widget_fill);
    c[ImGuiCol_ButtonHovered] = to_imgui_vec(hover_fill);
    c[ImGuiCol_ButtonActive] = to_imgui_vec(hover_fill);
    c[ImGuiCol_Header] = to_imgui_vec(neutral_fill);
    c[ImGuiCol_HeaderHovered] = to_imgui_vec(hover_fill);
    c[ImGuiCol_HeaderActive] = to_imgui_vec(hover_fill);
    c[ImGuiCol_Separator] = to_imgui_vec(line);
    c[ImGuiCol_SeparatorHovered] = to_imgui_vec(outline);
    c[ImGuiCol_SeparatorActive] = to_imgui_vec(outline);
    c[ImGuiCol_CheckMark] = to_imgui_vec(accent);
    c[ImGuiCol_SliderGrab] = to_imgui_vec(accent);
    c[ImGuiCol_SliderGrabActive] = to_imgui_vec(accent);
    c[ImGuiCol_Tab] = to_imgui_vec(widget_fill);
    c[ImGuiCol_TabHovered] = to_imgui_vec(hover_fill);
    c[ImGuiCol_TabActive] = to_imgui_vec(hover_fill);
    c[ImGuiCol_TableRowBgAlt] = to_imgui_vec(button_fill);
    c[ImGuiCol_ScrollbarBg] = to_imgui_vec(panel_fill);
    c[ImGuiCol_PlotLines] = to_imgui_vec(accent);
    c[ImGuiCol_PlotHistogram] = to_imgui_vec(accent);
    // Selected text: the accent, translucent so the text on it stays readable.
    ImVec4 selection = to_imgui_vec(accent);
    selection.w = 110.0f / 255.0f;
    c[ImGuiCol_TextSelectedBg] = selection;
    // The keyboard focus gets the program's own ring; ImGui's would double it.
    c[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
    // Behind a modal dialog the window darkens.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.5f);

    style.WindowRounding = radius::window;
    style.ChildRounding = radius::widget;
    style.PopupRounding = radius::popup;
    style.FrameRounding = radius::widget;
    style.GrabRounding = radius::widget;
    style.TabRounding = radius::widget;
    style.WindowBorderSize = 1;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 1;
    style.ItemSpacing = spacing::item;
    // The vertical padding makes a one-line framed widget of 14-point text
    // exactly interact_size high, which is how the height is raised to 40.
    style.FramePadding = ImVec2(spacing::button_padding.x, (spacing::interact_size - 14.0f) / 2.0f);
}

void limit_next_combo_list() {
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, spacing::combo_list_max_height));
}

namespace {

// Enter on the entry the keyboard is on picks it, as Space does (ImGui's
// selectables take Space only).
bool entered_last_item() {
    const ImGuiContext& g = *GImGui;
    const bool entered =
        g.NavId != 0 && g.NavId == g.LastItemData.ID && !g.NavDisableHighlight && g.ActiveId == 0 &&
        (ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false));
    // A pick closes the list it is in, as a click does.
    if (entered) ImGui::CloseCurrentPopup();
    return entered;
}

}  // namespace

bool list_entry(const char* label, bool selected) {
    if (!selected) {
        const bool picked = ImGui::Selectable(label, false);
        return picked || entered_last_item();
    }
    for (ImGuiCol part : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
        ImGui::PushStyleColor(part, to_imgui_vec(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec(palette::on_accent));
    const bool picked = ImGui::Selectable(label, true) || entered_last_item();
    ImGui::PopStyleColor(4);
    // The selectable's item rectangle is the fill it drew.
    const ImRect& fill = GImGui->LastItemData.Rect;
    paint_outline(ImGui::GetWindowDrawList(), fill.Min, fill.Max, themed(palette::on_accent), 0);
    return picked;
}

}  // namespace quorvel::app
