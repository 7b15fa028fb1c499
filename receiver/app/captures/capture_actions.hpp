#pragma once
// What the strip does with a capture file on the desktop: open it with its
// program, show it selected in the file manager, move it to the Trash, and
// open the recordings folder ("See all").
//
// Programs are started with an argument vector and an absolute path (never
// through a shell, and never a path that could be read as an option), and
// nothing here waits for them. A capture that cannot be moved to the Trash
// is kept and the failure reported: it is never deleted for good instead.
// The move, the folder's creation and starting a program can take long on a
// slow or network folder, so the tiles, menus and links only ask for them:
// the strip's housekeeping runs them on workers after the frame and shows
// how a move went once it returns.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/file_manager.hpp"  // show_in_folder

namespace quorvel::app {

struct StripState;

// Opens a file with its program, or a folder in the file manager.
void open_in_explorer(const std::filesystem::path& path);

// The desktop's Trash (GIO). The error is GIO's message.
Result<void> move_to_trash(const std::filesystem::path& path);

// "See all": makes the folder and opens it, even when it could not be made
// (the file manager then says what is wrong).
void make_and_open_folder(const std::filesystem::path& folder);

// "Delete" of a capture's menu: asks for the move of the capture, shown as
// `name`, to the Trash.
void delete_capture(StripState& strip, const std::filesystem::path& path, const std::string& name);

// The status line once a move has returned: what it did, or why not.
void report_trash_move(StripState& strip, const std::string& name, const std::optional<Result<void>>& moved,
                       std::chrono::steady_clock::time_point now);

}  // namespace quorvel::app
