#pragma once
// The Settings window. It edits a working copy of the settings and hands the
// whole copy to the engine on "Apply"; the engine then takes the fields this
// window edits. The parts edited elsewhere while it is open (effects, scenes,
// the last phone) are refreshed from the engine's copy every frame, so that
// they neither make the copy look edited nor are undone by Apply. The
// autostart switch, the paired-phones list and the licences link act at once.
//
// The window draws from its state and the frame's snapshot and returns what
// the user asked for; the frame update carries that out after the frame.
// What may block (the folder dialog, the autostart entry, the browser) runs
// on a worker, and its result shows in the first frame after it finished.

#include <optional>
#include <string>

#include "engine/engine_api.hpp"
#include "engine/snapshot.hpp"
#include "screens/screen_states.hpp"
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
void start_folder_picker(SettingsWindowState& state);
// Takes a finished folder dialog's answer into the working copy; never waits
// for one still open.
void collect_folder_picker(SettingsWindowState& state);

// Starts changing the autostart entry for the switch as it shows now, on its
// own thread, unless a change is under way.
void start_autostart_change(SettingsWindowState& state);
// Takes a finished change: the switch flips on success, and the message
// under its row is set on failure and cleared on success.
void collect_autostart_change(SettingsWindowState& state);

// What the user asked for in one frame of the window.
struct SettingsAsks {
    bool apply = false;
    bool change_autostart = false;
    bool pick_folder = false;
    bool open_licences = false;
    std::optional<DesktopRequest> desktop;
};

// The window's body. `tray_available`: closing can keep the program in the
// tray, so the window offers the setting.
SettingsAsks settings_window(SettingsWindowState& state, engine::EngineApi& engine,
                             const engine::EngineSnapshot& snapshot, bool tray_available);

// The line that says how to set the virtual camera up, and the button that
// shows the set-up script selected in the program's folder; true when the
// button was clicked.
bool install_camera_help();

}  // namespace quorvel::app
