#pragma once
// The screens the frame update draws, one entry point each. No screen reads
// engine state of its own: each draws from the frame's one snapshot. The
// main window's areas (panels/ and captures/) are declared here; the floating
// windows and dialogs (screens/) each take their own state from UiState, the
// snapshot and the engine's interface, and return or note what the user
// asked for, which the frame update carries out after the frame:
//   panels/status_bar.cpp      the bottom panel
//   panels/phones_menu.cpp     the phones menu inside the top bar's picker pop-up
//   panels/side_panel.cpp      the controls column on the right
//   panels/preview_panel.cpp   the central area (preview and the bottom strip)
//   captures/strip.cpp         the bottom strip and its per-frame housekeeping
//   screens/settings_window.hpp  settings_window, the Settings window's body
//   screens/licences_window.hpp  licences_window, the licences window's body
//   screens/guide.hpp            guide_window, the guide dialog's body
//   screens/pair_dialog.hpp      pair_dialog, the QR pairing dialog's body
//   screens/code_dialog.hpp      confirm_codes_dialog, the code comparison dialog's body

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <imgui.h>

#include "engine/snapshot.hpp"
#include "screens/screen_states.hpp"

namespace quorvel::engine {
class EngineApi;
}

namespace quorvel::app {

class ReceiverApp;
struct EffectsTabInputs;
struct EffectsTabState;
struct PhonesMenuState;
struct PreviewInputs;
struct PreviewState;
struct SidePanelState;
struct StripState;

void show_status_bar(const engine::EngineSnapshot& snapshot);
// The phones menu, drawn inside the top bar's pop-up while it is open.
void phones_menu(PhonesMenuState& menu, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot);
void show_side_panel(SidePanelState& panel, EffectsTabState& effects, engine::EngineApi& engine,
                     const engine::EngineSnapshot& snapshot, const EffectsTabInputs& inputs);
// The central area; the strip in it may drop the Effects tab's waiting edit.
// Returns what the install help in its banner asked for, if anything.
std::optional<DesktopRequest> show_preview(PreviewState& preview, StripState& strip,
                                           std::optional<Effects>& pending_effects, engine::EngineApi& engine,
                                           const engine::EngineSnapshot& snapshot, const PreviewInputs& inputs);
// The bottom strip inside its frame; `min`/`max` is the frame's rectangle.
void show_strip(ImVec2 min, ImVec2 max, StripState& strip, std::optional<Effects>& pending_effects,
                engine::EngineApi& engine, const engine::EngineSnapshot& snapshot);

}  // namespace quorvel::app
