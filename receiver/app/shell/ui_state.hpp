#pragma once
// UiState: the block of the application object that the screens share:
// each screen's own struct, and the focus ring's mode. Screens keep no
// engine state here: they read the frame's snapshot.

#include "captures/strip_state.hpp"
#include "panels/effects_tab_state.hpp"
#include "panels/panel_states.hpp"
#include "screens/screen_states.hpp"

namespace quorvel::app {

struct UiState {
    // Switched on by Tab, off by a pointer press.
    bool focus_ring_visible = false;
    // Each screen group's own block.
    PhonesMenuState phones_menu;
    SidePanelState side_panel;
    PreviewState preview;
    StripState strip;
    EffectsTabState effects_tab;
    SettingsWindowState settings_window;
    LicencesWindowState licences;
    GuideState guide;
    PairDialogState pair_dialog;
    DesktopRequests desktop;
};

}  // namespace quorvel::app
