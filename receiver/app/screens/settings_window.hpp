#pragma once
// The Settings window. It edits a working copy of the settings and hands the
// whole copy to the engine on "Apply"; the engine then takes the fields this
// window edits. The parts edited elsewhere while it is open (effects, scenes,
// the last phone) are refreshed from the engine's copy every frame, so that
// they neither make the copy look edited nor are undone by Apply. The
// autostart switch, the paired-phones list and the licences link act at once.

#include <string>

#include "screens/pairing_state.hpp"
#include "storage/settings.hpp"

namespace quorvel::app {

// The copy differs from the settings in force in any field.
bool settings_dirty(const Settings& edited, const Settings& applied);
// Applying the copy rebuilds the output and so drops the phone for a moment:
// its size, frame rate, decoder choice or device differ.
bool apply_disconnects(const Settings& edited, const Settings& applied);
// Takes the parts that other screens change from the settings in force.
void refresh_from_applied(Settings& edited, const Settings& applied);
// Where captures go, as the window shows it.
std::string captures_folder_text(const Settings& edited);

// Starts the captures folder dialog on its own thread unless one is open.
void start_folder_picker(PairingScreensState& state);
// Takes a finished folder dialog's answer into `edited`; never waits for one
// still open.
void collect_folder_picker(PairingScreensState& state, Settings& edited);

// The line that says how to set the virtual camera up, and the button that
// shows the set-up script selected in the program's folder.
void install_camera_help();

}  // namespace quorvel::app
