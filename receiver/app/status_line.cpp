/*
 * Draws one line of status: a filled dot in the given colour, then the text beside it in the body
 * font.
 */
#include "status_line.hpp"

#include <imgui.h>

#include "fonts.hpp"

namespace quorvel::app {

void status_line_with_dot(Rgba colour, std::string_view text) {
    // Read before Dummy, which moves the cursor on; the dot is centred in the square reserved from
    // this corner.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // A layout item that takes no input: no id, no hover handling.
    ImGui::Dummy(ImVec2(status_dot_area, status_dot_area));
    const ImVec2 centre(min.x + status_dot_area / 2, min.y + status_dot_area / 2);
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, status_dot_radius, to_imgui(colour));
    ImGui::SameLine();
    ImGui::PushFont(fonts().get(TextStyle::Body));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::text));
    // The explicit end lets the view lack a terminating zero, and a percent sign is shown as it
    // is.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace quorvel::app
