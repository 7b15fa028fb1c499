/*
 * Works out the folders for captures and for the app's own data, and finds unused names for new
 * captures. Captures go to the configured folder or to one derived from the user's known folders,
 * a chain that ends in a relative path and so cannot fail. The data folders fall back to the
 * private temporary folder instead, and pass its error on when there is none.
 */
#include "storage/folders.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "platform/folders.hpp"
#include "storage/text.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Logs, the lock file and the registry cache name this user's phones and plug-ins.
constexpr mode_t data_folder_mode = 0700;

// There is no further fallback: the working folder may be shared, and a
// shared folder is what the private one exists to avoid.
Result<fs::path> temp_folder() {
    return platform::private_temp_dir().context("no private temporary folder for the app's own files");
}

fs::path captures_folder(const Settings& settings, KnownFolder kind) {
    // A configured folder takes videos and pictures alike; kind matters only for the fallback.
    if (settings.captures_dir && !is_blank(*settings.captures_dir)) return fs::path(*settings.captures_dir);
    return known_folder(kind) / "Quorvel";
}

// Whether anything is at `path`, a dangling link or a folder included.
bool something_at(const fs::path& path) {
    std::error_code error;
    // Looks at the link itself; following it would make a dangling link seem like a free name.
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

fs::path known_folder(KnownFolder kind) {
    const bool videos = kind == KnownFolder::Videos;
    if (auto dir = videos ? platform::videos_dir() : platform::pictures_dir()) return *dir;
    const char* name = videos ? "Videos" : "Pictures";
    if (auto profile = platform::user_profile_dir()) return *profile / name;
    return fs::path(".") / name;
}

fs::path videos_dir(const Settings& settings) { return captures_folder(settings, KnownFolder::Videos); }
fs::path pictures_dir(const Settings& settings) { return captures_folder(settings, KnownFolder::Pictures); }

Result<fs::path> local_app_data_dir() {
    if (auto local = platform::local_data_dir()) {
        fs::path dir = *local / "Quorvel";
        // A folder that cannot be created is treated like a missing one and falls through to the
        // temporary folder.
        if (create_dirs(dir, data_folder_mode)) return dir;
    }
    return temp_folder();
}

Result<fs::path> data_dir() {
    if (auto local = platform::local_data_dir()) return *local / "Quorvel";
    auto temp = temp_folder();
    if (!temp) return temp;
    return *temp / "quorvel";
}

fs::path capture_file_name(const fs::path& folder, std::string_view extension, const Clock& clock) {
    const auto since_epoch = clock.now_utc().time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which is stamped as the epoch itself.
    const std::time_t seconds = whole < 0 ? 0 : static_cast<std::time_t>(whole);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 prints as 2025 and month 0 as 01.
    const std::string stamp = fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", local.tm_year + 1900,
                                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    fs::path candidate = folder / fmt::format("{}{}.{}", capture_prefix, stamp, extension);
    // Numbering starts at 2 because the plain name counts as the first.
    for (unsigned long n = 2; something_at(candidate); ++n)
        candidate = folder / fmt::format("{}{} ({}).{}", capture_prefix, stamp, n, extension);
    return candidate;
}

}  // namespace quorvel
