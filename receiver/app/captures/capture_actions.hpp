#pragma once
// What the strip does with a capture file on the desktop: open it with its
// program, show it selected in the file manager, and move it to the Trash.
//
// Programs are started with an argument vector and an absolute path (never
// through a shell, and never a path that could be read as an option), and
// nothing here waits for them. A capture that cannot be moved to the Trash
// is kept and the failure reported: it is never deleted for good instead.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/file_manager.hpp"  // show_in_folder

namespace quorvel::app {

struct StripState;

// Opens a file with its program, or a folder in the file manager.
void open_in_explorer(const std::filesystem::path& path);

// The desktop's Trash (GIO). The error is GIO's message.
Result<void> move_to_trash(const std::filesystem::path& path);

// "Delete" of a capture's menu: the status line says how it went, and the
// captures are listed again at the next frame.
void delete_capture(StripState& strip, const std::filesystem::path& path, const std::string& name,
                    std::chrono::steady_clock::time_point now);

}  // namespace quorvel::app
