#pragma once
// The windowed program's per-user folders and the names of new captures.
//
// Nothing here logs, and a folder the system does not offer gives a fallback
// folder; only the data folders fail, when even the private temporary folder
// is not there. Only local_app_data_dir creates a folder; capture file names
// name nothing yet but reserve nothing either.

#include <filesystem>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "storage/settings.hpp"

namespace quorvel {

enum class KnownFolder { Videos, Pictures };

// The user's Videos or Pictures folder; else the user profile joined with
// "Videos" or "Pictures"; else that name under the working folder.
std::filesystem::path known_folder(KnownFolder kind);

// The settings' captures folder when it is set and not blank (used as it is,
// untrimmed); else the known folder joined with "Quorvel".
std::filesystem::path videos_dir(const Settings& settings);
std::filesystem::path pictures_dir(const Settings& settings);

// The local data folder joined with "Quorvel", created; else the private
// temporary folder itself; else an error. Holds the lock file and the plug-in
// registry cache.
Result<std::filesystem::path> local_app_data_dir();

// The local data folder joined with "Quorvel", not created; else the private
// temporary folder joined with "quorvel"; else an error. Holds the log files.
Result<std::filesystem::path> data_dir();

// Every capture file name begins with it, trailing space included.
inline constexpr std::string_view capture_prefix = "Quorvel ";

// A path in `folder` at which nothing exists yet: "Quorvel YYYY-MM-DD HH.MM.SS.<ext>"
// in local time, then " (2)", " (3)"... before the point on a clash. The time
// is read once from `clock`. `extension` comes without its point.
std::filesystem::path capture_file_name(const std::filesystem::path& folder, std::string_view extension,
                                        const Clock& clock = system_clock());

}  // namespace quorvel
