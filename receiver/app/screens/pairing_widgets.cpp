#include "screens/pairing_widgets.hpp"

#include "theme/theme.hpp"

namespace quorvel::app {

void gap(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + points); }

void fixed_content_width(float width) {
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

void text_at(std::string_view text, float size, Rgba colour, Family family) {
    ImGui::PushFont(fonts().get(family, size));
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
    ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

}  // namespace quorvel::app
