/*
 * Layout and drawing helpers on top of ImGui, which keeps the cursor, font and style stacks they
 * work with. The text and button functions push their font and style, draw one item and pop in
 * reverse order, so the caller's style is back afterwards. button_width measures with the font and
 * padding the buttons use, so its result can be given to RightToLeftRow::next before the button is
 * drawn.
 */
#include "pairing_widgets.hpp"

#include <string>

#include "theme.hpp"

namespace quorvel::app {
namespace {

// "label##id": the label shown, the fixed identity kept apart from it.
std::string button_label(const char* id, std::string_view label) {
    std::string text(label);
    text += "##";
    text += id;
    return text;
}

}  // namespace

// After an item the cursor already stands one item spacing below it, so that is taken back first:
// with a spacing of 8, gap(20) moves the cursor down by 12.
void gap(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + points); }

// An item of no height claims the width; the spacing ImGui adds after it is then undone, so it
// takes no vertical room.
void fixed_content_width(float width) {
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

void text_at(std::string_view text, float size, Rgba colour, Family family) {
    ImGui::PushFont(fonts().get(family, size));
    // GetFontSize includes the window's scale, so the scale must be 1 before the ratio is taken,
    // or an earlier scale would distort it.
    ImGui::SetWindowFontScale(1.0f);
    const float scale = size / ImGui::GetFontSize();
    ImGui::SetWindowFontScale(scale);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

void wrapped_text_at(std::string_view text, float size, Rgba colour, float wrap_width) {
    ImGui::PushFont(fonts().get(Family::Proportional, size));
    ImGui::SetWindowFontScale(1.0f);
    ImGui::SetWindowFontScale(size / ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(colour));
    // ImGui takes a wrap position in window coordinates, hence the added cursor x; 0 means the
    // right edge of the content area.
    ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

float button_width(std::string_view label, bool primary) {
    ImFont* font = fonts().get(primary ? Family::Semibold : Family::Proportional, 14.0f);
    // The font family and the size 14 must stay equal to those in primary_button and
    // secondary_button, or a button placed by this width would miss its spot.
    const ImVec2 text = font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, label.data(), label.data() + label.size());
    return text.x + 2 * ImGui::GetStyle().FramePadding.x;
}

bool primary_button(const char* id, std::string_view label) {
    ImGui::PushFont(fonts().get(Family::Semibold, 14.0f));
    // One colour for all three states, so only the hand cursor shows hovering.
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui(palette::accent));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::on_accent));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius::widget);
    const bool clicked = ImGui::Button(button_label(id, label).c_str(), ImVec2(0, dialog_button_height));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The counts must match the pushes above: two style variables, four colours.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    return clicked;
}

bool secondary_button(const char* id, std::string_view label) {
    ImGui::PushFont(fonts().get(Family::Proportional, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, radius::widget);
    const bool clicked = ImGui::Button(button_label(id, label).c_str(), ImVec2(0, dialog_button_height));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return clicked;
}

// Takes its place from the cursor and the width still available, so it must be created where the
// row is to start.
RightToLeftRow::RightToLeftRow(float height) : height_(height) {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    left_ = cursor.x;
    top_ = cursor.y;
    right_ = cursor.x + ImGui::GetContentRegionAvail().x;
    width_ = right_ - left_;
}

RightToLeftRow::~RightToLeftRow() {
    // One item over the whole row, so the layout continues below it.
    ImGui::SetCursorScreenPos(ImVec2(left_, top_));
    ImGui::Dummy(ImVec2(width_, height_));
}

// In a row 300 wide with a spacing of 8, an item 80 wide starts at 220 and leaves the right edge
// at 212 for the next one. Nothing stops items from passing the left edge; right_edge lets the
// caller check the room left.
void RightToLeftRow::next(ImVec2 size) {
    right_ -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(right_, top_ + (height_ - size.y) / 2));
    right_ -= ImGui::GetStyle().ItemSpacing.x;
}

}  // namespace quorvel::app
