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
#include "panels/panel_states.hpp"
#include "storage/settings.hpp"
#include "captures/strip_state.hpp"

namespace quorvel::app {

struct UiState {
    // The Settings window's working copy; refilled from the engine's
    // settings by the top bar's settings button.
    Settings edited_settings;
    std::optional<std::string> autostart_error;
    std::uint64_t guide_step = 0;
    bool settings_open = false;
    bool licences_open = false;
    bool guide_open = false;
    // The guide itself made the current QR offer (withdrawn when it is left).
    bool guide_made_offer = false;
    bool autostart_on = false;
    // Switched on by Tab, off by a pointer press.
    bool focus_ring_visible = false;
    // Each screen group's own block.
    PhonesMenuState phones_menu;
    SidePanelState side_panel;
    PreviewState preview;
    StripState strip;
    EffectsTabState effects_tab;
    PairingScreensState pairing;
};

}  // namespace quorvel::app
