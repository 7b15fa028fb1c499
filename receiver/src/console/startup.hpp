#pragma once
// The checks and choices of the console program's start-up that need no
// pipeline: the bounds of the output format, the v4l2 device and its set-up
// hint, the background choice, the effects for the whole run, GStreamer's
// environment, and the lines of the phone list (`--list`).
//
// Everything that comes from the command line is checked here, before any
// pipeline is built, so a wrong value leaves nothing running. Names from the
// network are shown through `shown` in the phone list.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/options.hpp"
#include "core/error.hpp"
#include "link/discovery.hpp"
#include "link/paired_store.hpp"
#include "storage/effects.hpp"

namespace quorvel::console {

inline constexpr std::array<std::string_view, 5> builtin_background_ids{"studio", "warm-wall", "dusk", "ocean",
                                                                        "mint"};

// The output formats frames can be made in: sides up to 8K, an even width
// (YUY2 pixels come in pairs) and 1 to 240 frames a second. Larger values
// would overflow the frame arithmetic or the caps' fractions.
inline constexpr std::uint32_t min_side = 16;
inline constexpr std::uint32_t max_width = 7680;
inline constexpr std::uint32_t max_height = 4320;
inline constexpr std::uint32_t max_fps = 240;

// Errors: "unsupported output size {}x{} (...)", "unsupported output frame rate {} (...)".
Result<void> check_output_format(media::FrameSize size, std::uint32_t fps);

inline constexpr const char* system_v4l2_script = "/usr/share/quorvel/setup-v4l2loopback.sh";

// The command that sets the v4l2 loopback device `device` up. It names a
// script only when that script is the system's own (owned by root, writable
// by nobody else), since it is run as root; otherwise it loads the module
// directly, asking for the device's number when the path is /dev/videoN.
std::string v4l2_setup_hint(std::string_view device, const std::filesystem::path& system_script = system_v4l2_script);

// "{} does not exist. Load v4l2loopback first:\n  {}" when nothing is at `device`.
Result<void> check_v4l2_device(const std::string& device);

// `--output window` needs a display to open its window on: without DISPLAY
// and WAYLAND_DISPLAY the video sink GStreamer picks would take the program
// down. Error: "--output window needs a display, but neither DISPLAY nor
// WAYLAND_DISPLAY is set".
Result<void> check_window_display();

// Off or blur from --background, or the picture of --background-image: a
// built-in id or an existing regular file, made absolute.
Result<Background> choose_background(const Args& args);

// The look from the command line, no adjustments, and `background`.
Effects effects_for(const Args& args, Background background);

// GStreamer's plug-in folder beside the program (when there is one) and its
// registry in a folder private to the user: LOCALAPPDATA/Quorvel when set,
// else the user's private temporary folder.
void set_gstreamer_environment(const std::filesystem::path& program_dir);

// "{}  {}  ({})" per phone, or the "No phones found." line.
std::vector<std::string> phone_list_lines(const std::vector<link::DiscoveredPhone>& phones, link::PairedStore& store);

// The info line once the output runs.
std::string output_ready_line(const Args& args);

}  // namespace quorvel::console

namespace quorvel::console {

// "Error: {message}", then, when it has causes, a blank line, "Caused by:"
// and each cause on its own line indented by four spaces (numbered when
// there are several). Ends with a line break.
std::string error_report(const Error& error);

}  // namespace quorvel::console
