#pragma once
// The fixed ends of the top bar: at the left the logo (28 x 28, radius 7)
// and the name "Quorvel" in semibold 16; at the right, from the right edge,
// the settings icon button and the "Guide" button. The bar's middle (phone
// picker and status) belongs to the bar itself. Items are centred vertically
// in the row and 8 points apart.
//
// The geometry and what a press does are plain functions, so tests check
// them with a fixed-advance measurer and no window.

#include <optional>

#include <imgui.h>

#include "engine/snapshot.hpp"
#include "fonts.hpp"
#include "ui_state.hpp"

namespace quorvel::app {

class ReceiverApp;

inline constexpr float top_bar_height = 56;
inline constexpr float top_bar_logo_size = 28;
inline constexpr float top_bar_logo_radius = 7;
inline constexpr float top_bar_name_size = 16;
inline constexpr const char* product_name = "Quorvel";

struct TopBarLayout {
    std::optional<ImVec2> logo;  // top-left corner, when there is a logo
    ImVec2 name;                 // top-left corner of the name
    ImVec2 name_size;
    ImVec2 guide;  // top-left corner and size of the "Guide" button
    ImVec2 guide_size;
    ImVec2 settings;  // top-left corner of the settings button (40 x 40)
    float left_end = 0;   // right edge of the left group
    float right_start = 0;  // left edge of the right group
};

TopBarLayout top_bar_layout(ImVec2 row_min, ImVec2 row_max, bool has_logo, const TextMeasurer& measure);

// The settings button: the working copy becomes the engine's settings, the
// autostart state is read again, and the Settings window opens or closes.
void press_settings(UiState& ui, const engine::EngineSnapshot& snapshot, bool autostart_on);
// The "Guide" button: the guide opens, at its first step.
void press_guide(UiState& ui);

void top_bar_content(ReceiverApp& app, const engine::EngineSnapshot& snapshot, ImVec2 row_min, ImVec2 row_max);
// The right group, placed from the right edge: settings, then "Guide".
void top_bar_buttons(ReceiverApp& app, const engine::EngineSnapshot& snapshot, const TopBarLayout& layout);

}  // namespace quorvel::app
