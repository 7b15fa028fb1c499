#pragma once
// The toolkit's own widgets in the program's dark theme: their colours by
// state, corner radii and spacing, installed once before the first frame.
//
// ImGui has one colour per widget part where the theme speaks of widget
// states, so the states map onto ImGui's colours: at rest -> FrameBg/Button,
// hovered and pressed -> the Hovered/Active variants, an open menu -> Header.
// Window outlines use `line` and framed widgets `outline`; ImGui has a single
// border colour, so it holds `outline` and the window code pushes `line`.
// What ImGui 1.86 cannot express (window shadows, the caret's colour, width
// and blink timing) stays ImGui's own.

#include <imgui.h>

namespace quorvel::app {

namespace spacing {
inline const ImVec2 item{8, 8};
inline const ImVec2 button_padding{14, 8};
// Every interactive widget is at least this high (and a square one this wide).
inline constexpr float interact_size = 40;
inline constexpr float combo_list_max_height = 320;
}  // namespace spacing

namespace radius {
inline constexpr float widget = 10;
inline constexpr float window = 14;
inline constexpr float popup = 10;
}  // namespace radius

void install_theme(ImGuiStyle& style);

// Before BeginCombo: keeps the drop-down list within its greatest height.
void limit_next_combo_list();

// One entry of a combo box's list or of a menu, a stock selectable. The
// entry in force is drawn as the selection: an `accent` fill with a 1-px
// `on_accent` outline inside its edge, its text in `on_accent`, hovered or
// not. (ImGui's selected colour is also the fill of a collapsing header, so
// it cannot simply be the accent.) True when it was picked in this frame:
// clicked, or Space or Enter pressed while the keyboard is on it.
bool list_entry(const char* label, bool selected);

}  // namespace quorvel::app
