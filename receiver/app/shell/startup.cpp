/*
 * Finds the program's own folder, works out which GStreamer variables a private plug-in folder
 * calls for, and sets them in a separate step. gstreamer_environment changes nothing itself: its
 * list takes effect only through apply_environment, which has to run before GStreamer initialises,
 * because the variables are read then.
 */
#include "shell/startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/invariant.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

// Owned by root or us, and not writable by group or others (links followed).
bool trusted(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    // Mode 0755 passes; 0775 fails on the group's write bit.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<fs::path> program_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::vector<EnvironmentChange> gstreamer_environment(const fs::path& program_folder, const fs::path& local_data) {
    const fs::path gstreamer = program_folder / "gstreamer";
    const fs::path plugins = gstreamer / "plugins";
    std::error_code ec;
    if (!fs::is_directory(plugins, ec)) return {};
    if (!trusted(plugins) || !trusted(gstreamer) || !trusted(program_folder)) return {};
    std::vector<EnvironmentChange> changes{{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string()}};
    const fs::path scanner = program_folder / "gst-plugin-scanner";
    if (fs::exists(scanner, ec)) changes.push_back({"GST_PLUGIN_SCANNER_1_0", scanner.string()});
    changes.push_back({"GST_REGISTRY_1_0", (local_data / "gstreamer-registry.bin").string()});
    return changes;
}

// setenv can race with other threads that read the environment, so call this before they start.
// The 1 replaces a value already set.
void apply_environment(std::span<const EnvironmentChange> changes) {
    for (const auto& change : changes)
        if (::setenv(change.name.c_str(), change.value.c_str(), 1) != 0)
            fail_invariant("could not set " + change.name + ": " + std::strerror(errno));
}

// Without a tray the flag is ignored, since no icon could bring a hidden window back.
bool start_minimized(std::span<const std::string> arguments, bool tray_available) {
    return tray_available && std::ranges::find(arguments, std::string("--minimized")) != arguments.end();
}

}  // namespace quorvel::app
