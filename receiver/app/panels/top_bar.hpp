#pragma once
// The top bar. Its fixed ends: at the left the logo (28 x 28, radius 7) and
// the name "Quorvel" in semibold 16; at the right, from the right edge, the
// settings icon button and the "Guide" button; items centred vertically in
// the row and 8 points apart. Its centre: the phone picker, a capsule that
// tells which phone is in use and how the connection stands, and opens the
// phones menu in a pop-up below it. The bar never acts on the engine itself,
// and its two buttons only say that they were pressed: the application
// carries that out once the bar is drawn.
//
// The picker's texts, the geometry and what a press does are plain
// functions, so tests check them with a fixed-advance measurer and no window.

#include <optional>
#include <string>

#include <imgui.h>

#include "engine/snapshot.hpp"
#include "panels/panel_states.hpp"
#include "shell/ui_state.hpp"
#include "theme/fonts.hpp"
#include "theme/palette.hpp"

namespace quorvel::engine {
class EngineApi;
}

namespace quorvel::app {

class Texture;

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

// The settings button: the working copy becomes the engine's settings and
// the Settings window opens or closes (the application reads the autostart
// state again, on a worker).
void press_settings(UiState& ui, const engine::EngineSnapshot& snapshot);
// The "Guide" button: the guide opens, at its first step.
void press_guide(UiState& ui);

// Which of the bar's buttons the user pressed in this frame.
struct TopBarPress {
    bool settings = false;
    bool guide = false;
};

// The fixed ends: the logo (none without a texture), the name and the buttons.
TopBarPress top_bar_content(const Texture* logo, ImVec2 row_min, ImVec2 row_max);

// What the picker says, worked out from the snapshot every frame.
struct PickerText {
    std::string title;
    std::string status;
    Rgba colour;  // of the status dot
    friend bool operator==(const PickerText&, const PickerText&) = default;
};
PickerText picker_text(const engine::EngineSnapshot& snapshot);
// What a screen reader hears: "Phone: {title}, {status}".
std::string picker_label(const PickerText& text);

inline constexpr float picker_height = 40;
// Room around the two texts: 16 + dot 8 + 10, 10 between, 11 + chevron 14 + 15.
inline constexpr float picker_spacing = 84;
inline constexpr float picker_text_size = 14;
inline constexpr float picker_dot_radius = 4;
inline constexpr float picker_chevron_size = 14;
// The pop-up with the phones menu: this wide, this far below the picker.
inline constexpr float picker_popup_width = 340;
inline constexpr float picker_popup_gap = 6;

struct PickerLayout {
    ImVec2 min, max;  // the capsule
    ImVec2 dot;       // centre
    ImVec2 title;     // top-left corners of the texts
    ImVec2 status;
    ImVec2 chevron;   // top-left corner of its 14 x 14 square
};
// Centred on the bar; title_size and status_size as measured (semibold 14
// and proportional 14).
PickerLayout picker_layout(ImVec2 bar_min, ImVec2 bar_max, ImVec2 title_size, ImVec2 status_size);

// The whole bar: its ends, then the picker on the bar's centre, on top of
// them, with the phones menu in its pop-up while that is open.
TopBarPress show_top_bar(const Texture* logo, PhonesMenuState& menu, engine::EngineApi& engine,
                         const engine::EngineSnapshot& snapshot, ImVec2 bar_min, ImVec2 bar_max);
// The right group, placed from the right edge: settings, then "Guide".
TopBarPress top_bar_buttons(const TopBarLayout& layout);

}  // namespace quorvel::app
