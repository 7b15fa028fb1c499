#pragma once
// The controls that sit at the right end of a labelled setting row: the
// Settings window's rows (each edits one field of the window's working copy,
// which takes effect only through "Apply") and the two camera rows of the
// side panel (which send to the phone at once). The row itself places the
// label and opens a right-to-left area; each control here draws into that
// area, so a control made of two chips adds its rightmost chip first.
//
// The one control that acts at once outside the working copy is the
// autostart switch: a click asks for the autostart entry to be written or
// deleted (on a worker, see change_autostart), and the switch keeps its
// place when that fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_api.hpp"
#include "link/messages.hpp"
#include "storage/settings.hpp"

#include "screens/screen_states.hpp"

namespace quorvel::app {

// --- The Settings window's controls -------------------------------------

struct OutputSizePreset {
    const char* label;
    std::uint32_t width;
    std::uint32_t height;
};
// "720p", "1080p", "1440p", "4K", in list order.
const std::vector<OutputSizePreset>& virtual_camera_size_options();
// The preset's label for that size, else "{} × {}".
std::string virtual_camera_size_label(std::uint32_t width, std::uint32_t height);

// "Size": a combo of the four presets; a pick sets both fields.
void virtual_camera_size_combo(std::uint32_t& width, std::uint32_t& height);
// "Frame rate": chips "60" then "30" (so "30" reads left of "60").
void virtual_camera_fps_choice(std::uint32_t& fps);
// "Device": a single-line field 150 wide bound to the text.
void device_text_field(std::string& device);
// The four switches; each flips its field on a click. The label is the
// switch's accessible name (the row shows it as text).
void gpu_decode_toggle(bool& hw_decode);
void mic_auto_toggle(bool& mic_auto);
void auto_connect_toggle(bool& auto_connect);
void close_to_tray_toggle(bool& close_to_tray);
// "Recording format": chips "MKV" then "MP4" (so "MP4" reads left of "MKV").
void capture_format_choice(CaptureFormat& format);
// "Start when I log in": a switch showing `on`; true on a click, which asks
// for the autostart entry to change. The window shows the change's message
// under the row.
bool autostart_row(bool on);
// "Apply": dimmed and inert unless `differs`; a click sets `apply`.
void apply_settings_button(bool differs, bool& apply);

// What a click on the autostart switch showing `on` comes to, given the
// program's own absolute path (none when it is unknown): deletes the entry
// when on, else writes it. On success the switch flips and has no message;
// on failure it stays, with "Couldn't change this: ...". An unknown path
// writes nothing. File work: it runs on the autostart worker.
AutostartOutcome change_autostart(bool on, const std::optional<std::string>& program);
// The same with the running program's own path (read from the system).
AutostartOutcome change_autostart_entry(bool on);

// --- The camera rows of the side panel ------------------------------------

// "Resolution": a combo of the current camera's sizes showing the phone's
// current one; a pick of another size sends width, height and the nearest
// frame rate.
void resolution_combo(const link::State& state, const link::Camera& camera, engine::EngineApi& engine);
// "Stabilization": a switch showing the phone's stabilization; a click sends
// the opposite.
void stabilization_toggle(const link::State& state, engine::EngineApi& engine);

}  // namespace quorvel::app
