#include "theme/status_line.hpp"

#include <imgui.h>

#include "theme/fonts.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

void status_line_with_dot(Rgba colour, std::string_view text) {
    // A layout item that takes no input: no id, no hover handling. In a row
    // both parts are placed (and centred) by the row.
    const ImVec2 min = place_item(ImVec2(status_dot_area, status_dot_area));
    ImGui::Dummy(ImVec2(status_dot_area, status_dot_area));
    const ImVec2 centre(min.x + status_dot_area / 2, min.y + status_dot_area / 2);
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, status_dot_radius, themed(colour));
    if (Row::current() == nullptr) ImGui::SameLine();
    label(text, TextLook{14.0f, palette::text});
}

}  // namespace quorvel::app
