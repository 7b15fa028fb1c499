#pragma once
// The Effects tab of the side panel: look cards, the four picture
// adjustments with Reset, and the background choice (off, blur with its
// strength, or a picture: five built-in ones and the user's own). Effects are
// applied on this computer and never sent to the phone.
//
// Every change goes to the engine at once; settings.json is written once per
// gesture: at once for a click, at the end of a slider drag. During a drag
// the tab publishes each changed value without saving and leaves it in its
// block's `pending_effects`, which the frame update saves once the pointer is let go
// (or the tab is no longer drawn), so a drag whose end the slider never
// reports is still saved.
//
// The choices below are plain functions so tests reach them without drawing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <imgui.h>

#include "engine/engine_api.hpp"
#include "panels/camera_controls.hpp"
#include "panels/effects_tab_state.hpp"
#include "storage/effects.hpp"
#include "storage/settings.hpp"
#include "theme/widgets_row.hpp"

namespace quorvel::app {

class LookThumbnails;
class Texture;
class WindowControl;

// What the tab reads of the application besides its own block.
struct EffectsTabInputs {
    const LookThumbnails& looks;
    // Asked to repaint when the picture picker has an answer.
    const WindowControl& window;
    // Off without a GPU context (headless tests): no thumbnails are uploaded.
    bool make_textures = true;
};

struct LookCard {
    Look look;
    const char* label;
};
// "Original", "Warm", "Cool", "B&W", "Vivid", "Studio", "Fade": the cards'
// order, which is also the order of the look thumbnails.
const std::array<LookCard, 7>& look_cards();

struct BuiltinPicture {
    const char* id;
    const char* label;
};
// studio, warm-wall, dusk, ocean, mint.
const std::array<BuiltinPicture, 5>& builtin_pictures();
// "builtin:" followed by the id.
std::string builtin_picture_path(const BuiltinPicture& picture);

// (The output's aspect, width over height, is preview_fit's output_aspect.)
// A card's picture height: width / max(aspect, 0.1), halves away from zero.
float look_card_thumbnail_height(float width, float aspect);
// The built-in thumbnails' size: 192 wide, 192 / max(aspect, 0.1) high
// (halves away from zero) within 2..768.
std::pair<std::uint32_t, std::uint32_t> builtin_thumbnail_size(float aspect);

// An adjustment or strength as the tab shows it: x 100, halves away from zero.
double percent_value(float field);
// Reset is offered when a look or any adjustment is in force.
bool reset_enabled(const Effects& effects);
// No look, every adjustment 0, the background kept.
Effects reset_effects(const Effects& effects);

// Notes what the background in force will be put back to later.
void remember_background(EffectsTabState& tab, const Background& background);
// Off 0, Blur 1, Image 2.
std::size_t background_segment(const Background& background);
// What a pick of segment `index` puts in force.
Background background_for_segment(std::size_t index, const EffectsTabState& tab);
// Puts `background` in force with the current look and adjustments: clears
// the pending edit and the picture message, publishes and saves.
void set_background_choice(const Effects& current, EffectsTabState& tab, std::optional<Effects>& pending_effects,
                           engine::EngineApi& engine, Background background);

// The slider rule of the adjustments (together) and of the blur strength:
// a drag's end, or a change without a drag, commits (published and saved);
// a change during a drag publishes what differs from `current` without
// saving and keeps it pending.
void apply_effects_sliders(std::span<const SliderEvent> events, const Effects& edited, const Effects& current,
                           std::optional<Effects>& pending_effects, engine::EngineApi& engine);

// One card: the thumbnail area (width x th, corners 8) with its outline,
// and the label 3 below it; takes exactly width x (th + 20).
Response look_card(std::string_view id, const Texture* texture, std::string_view label, bool selected, float width,
                   float aspect);

// The tab's body; the picker's dialog is the system's unless the block holds another.
void show_effects_tab(EffectsTabState& tab, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                      const EffectsTabInputs& inputs);

}  // namespace quorvel::app
