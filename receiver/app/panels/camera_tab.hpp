#pragma once
// The bodies of the side panel's "Video" and "Picture" tabs: the controls
// that change the phone's camera while it streams. Each shows the phone's own
// report (the State of the frame's snapshot) and a change sends one Control
// record with only the changed keys; nothing of the camera is kept here, so
// what shows after a change is what the phone reports later. The only local
// values are the Bitrate and Zoom sliders' while their knob is held (in
// SidePanelState), and those last no longer than the hold: a frame in which
// the slider is not drawn, or not held, clears them.
//
// The "Effects" tab's body is handed on to show_effects_tab.

#include "engine/engine_api.hpp"
#include "link/messages.hpp"
#include "panels/effects_tab.hpp"
#include "panels/panel_states.hpp"

namespace quorvel::app {

// The body of the selected tab.
void show_camera_tab(SidePanelState& panel, EffectsTabState& effects, engine::EngineApi& engine,
                     const engine::EngineSnapshot& snapshot, const EffectsTabInputs& inputs);

// The three quality presets as cards in one row, each a third of the width.
void quality_preset_cards(const link::Camera& camera, const link::State& state, engine::EngineApi& engine);

}  // namespace quorvel::app
