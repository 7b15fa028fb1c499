#pragma once
// The steps of the windowed program's start that come before the window:
// finding the program's folder, pointing GStreamer at a private copy of its
// plug-ins, and reading "--minimized". Pure decisions are apart from the
// environment they change, so tests can look at them.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::app {

// The folder of the running program file; none when it cannot be found.
std::optional<std::filesystem::path> program_folder();

struct EnvironmentChange {
    std::string name;
    std::string value;
    bool operator==(const EnvironmentChange&) const = default;
};

// The GStreamer variables to set for a private plug-in folder
// `<program folder>/gstreamer/plugins`: none without that folder (a link to a
// folder counts, a file does not); else the plug-in path, the scanner
// `<program folder>/gst-plugin-scanner` when anything of that name exists,
// and the registry cache in `local_data`. The folder is honoured only when
// it, its parent and the program folder belong to root or this user and no
// one else may write to them: any plug-in there runs inside the program.
std::vector<EnvironmentChange> gstreamer_environment(const std::filesystem::path& program_folder,
                                                     const std::filesystem::path& local_data);

// Sets each variable; a refusal by the system is a broken internal rule.
void apply_environment(std::span<const EnvironmentChange> changes);

// True exactly when the tray icon exists and an argument (the program name
// included) equals "--minimized", character for character.
bool start_minimized(std::span<const std::string> arguments, bool tray_available);

}  // namespace quorvel::app
