#pragma once
// The captures folder picker of the Settings window: its "Choose folder…"
// button, and the body of the worker thread that shows the system's folder
// dialog titled "Save captures to" and returns the chosen folder. The dialog
// blocks its thread until it is closed, so it never runs on the window's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "theme/widgets.hpp"

namespace quorvel::app {

// Shows a folder dialog with the given title and waits; the chosen folder,
// or none when cancelled or when no dialog could be shown.
using FolderDialog = std::function<std::optional<std::string>(std::string_view title)>;

inline constexpr std::string_view captures_dialog_title = "Save captures to";

// The system's folder chooser, titled `title`; blocks until it is closed.
std::optional<std::string> system_folder_dialog(std::string_view title);

// The picker thread's body. Any failure of the dialog counts as cancelled.
std::optional<std::filesystem::path> pick_captures_folder(const FolderDialog& dialog);

// "Choose folder…" in `text`, at least 40 high, radius 10; dimmed and not
// clickable unless `enabled` (the Settings window disables it while a
// picker thread is held).
Response choose_folder_button(bool enabled);

}  // namespace quorvel::app
