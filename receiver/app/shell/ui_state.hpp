#pragma once
// UiState: the block of the application object that the screens share: the
// settings working copy, which windows are open, the guide's step, input
// texts and drag values. Screens keep no engine state here: they read the
// frame's snapshot. Later screens add their own members next to these.

#include <cstdint>
#include <optional>
#include <string>

#include "panels/effects_tab_state.hpp"
#include "screens/pairing_state.hpp"
#include "panels/panels_state.hpp"
#include "storage/settings.hpp"
#include "captures/strip_state.hpp"

namespace quorvel::app {

// The selected tab of the side panel.
enum class ControlsTab { Video, Picture, Effects };
// How the preview fits the video.
enum class PreviewFit { Auto, FitWidth, FitHeight };

struct UiState {
    // The Settings window's working copy; refilled from the engine's
    // settings by the top bar's settings button.
    Settings edited_settings;
    std::string address_text;
    std::optional<std::string> address_error;
    std::optional<std::string> autostart_error;
    std::optional<double> zoom_drag;
    std::optional<double> bitrate_drag;
    std::uint64_t guide_step = 0;
    bool settings_open = false;
    bool licences_open = false;
    bool guide_open = false;
    // The guide itself made the current QR offer (withdrawn when it is left).
    bool guide_made_offer = false;
    bool autostart_on = false;
    ControlsTab controls_tab = ControlsTab::Video;
    PreviewFit preview_fit = PreviewFit::Auto;
    // An Effects-tab edit waiting to be saved; the frame update commits it
    // once no pointer button is held over the drawn tab.
    std::optional<Effects> pending_effects;
    // Set by the Effects tab in every frame it is drawn; cleared by the update.
    bool effects_tab_shown = false;
    // Switched on by Tab, off by a pointer press.
    bool focus_ring_visible = false;
    // Each screen group's own block.
    StripState strip;
    EffectsTabState effects_tab;
    PanelsState panels;
    PairingScreensState pairing;
};

}  // namespace quorvel::app
