#pragma once
// The screens the frame update draws, one entry point each. Every screen gets
// the application object and the frame's one snapshot and reads no engine
// state of its own; each lives in its own file next to this one:
//   status_bar.cpp      the bottom panel
//   phones_menu.cpp     the phones menu inside the top bar's picker pop-up
//   side_panel.cpp      the controls column on the right
//   preview_panel.cpp   the central area (preview and the bottom strip)
//   strip.cpp           the bottom strip and its per-frame housekeeping
//   settings_window.cpp, licences_window.cpp   the two floating windows' bodies
//   guide.cpp, pair_dialog.cpp, code_dialog.cpp the three modal dialogs' bodies

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <imgui.h>

#include "engine/snapshot.hpp"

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
void show_preview(PreviewState& preview, StripState& strip, std::optional<Effects>& pending_effects,
                  engine::EngineApi& engine, const engine::EngineSnapshot& snapshot, const PreviewInputs& inputs);
// The bottom strip inside its frame; `min`/`max` is the frame's rectangle.
void show_strip(ImVec2 min, ImVec2 max, StripState& strip, std::optional<Effects>& pending_effects,
                engine::EngineApi& engine, const engine::EngineSnapshot& snapshot);

// The Settings window's body; sets `apply` when the user applies.
void show_settings(ReceiverApp& app, const engine::EngineSnapshot& snapshot, bool& apply);
// The "Open-source licenses" window's body.
void licences_window();

// The guide dialog's body at `step` (0, 1 or 2). Sets `close` to end the
// guide and `new_step` to move to another step.
void show_guide_modal(std::size_t step, bool& close, ReceiverApp& app, const engine::EngineSnapshot& snapshot,
                      std::optional<std::size_t>& new_step);
// The QR pairing dialog's body. `link` is the frame's copy of the offer's link.
void show_pair_modal(ReceiverApp& app, const engine::EngineSnapshot& snapshot, const std::string& link,
                     std::chrono::nanoseconds time_left);
// The code comparison dialog's body.
void show_confirm_modal(ReceiverApp& app, const engine::EngineSnapshot& snapshot,
                        const engine::pairing_view::Code& pairing);

}  // namespace quorvel::app
