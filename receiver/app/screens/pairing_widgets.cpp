/*
 * Sets a minimum content width with an item of no height, then moves the cursor back up over the
 * spacing that item added.
 */
#include "screens/pairing_widgets.hpp"

#include "theme/theme.hpp"

namespace quorvel::app {

void fixed_content_width(float width) {
    ImGui::Dummy(ImVec2(width, 0));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace quorvel::app
