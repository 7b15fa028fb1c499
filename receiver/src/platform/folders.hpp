#pragma once
// The per-user folders a Windows program takes from its environment and the
// shell, mapped onto their Linux counterparts. APPDATA, LOCALAPPDATA and
// USERPROFILE still win when set (tests point them at temporary folders).
// Absent results mean the system offers no such folder; callers choose the
// fallback.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace quorvel::platform {

// APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_data_dir();
// LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_data_dir();
// USERPROFILE, else $HOME.
std::optional<std::filesystem::path> user_profile_dir();
// The user's Videos and Pictures folders from the XDG user-dirs file.
std::optional<std::filesystem::path> videos_dir();
std::optional<std::filesystem::path> pictures_dir();

// A temporary folder only this user can use: $XDG_RUNTIME_DIR, else
// quorvel-<uid> created 0700 in $TMPDIR or /tmp. A folder planted by someone else (another
// owner, a link, open to group or others) is refused: a shared path would let
// another local user plant our log file or lock.
Result<std::filesystem::path> private_temp_dir();

// COMPUTERNAME, else the host name, else "Computer".
std::string computer_name();

}  // namespace quorvel::platform
