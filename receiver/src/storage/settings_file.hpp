#pragma once
// settings.json in the per-user configuration folder: read once at start,
// written whole after every change. Neither fails loudly: a missing or damaged
// file gives the default settings, a failed save leaves the old file as it was.
//
// Saves replace the file in one step through a temporary file of their own
// ("settings.json.<pid>.<n>.tmp"). Concurrent saves are written one at a time,
// and a save never overwrites the copy of a save that began after it: the
// file ends up holding the settings of the last save asked for.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "storage/settings.hpp"

namespace quorvel {

// The configuration folder joined with "settings.json"; absent without one. Creates nothing.
std::optional<std::filesystem::path> settings_path();

// The settings of the file, or the defaults on any problem. Never fails.
Settings load_settings();

// Writes `settings` over the file. A stored path (`device`, `captures_dir`,
// a background picture of the effects or of a scene) that is not valid UTF-8
// is refused and nothing is written, so the file keeps its previous values:
// the file holds UTF-8 text only, and the path would come back after a
// restart as another one. Other failures leave the old file as it was; the
// error says why either way, for a caller that tells the user.
Result<void> save_settings(const Settings& settings);

// The text a chosen path is stored as in the settings, or why it cannot be
// stored (it is not valid UTF-8).
Result<std::string> stored_path_text(const std::filesystem::path& path);

// For callers that copy the settings under a lock of their own: take the
// ticket in the same hold as the copy, save after releasing it. The file then
// ends up with the copy taken last, whichever save finishes last.
std::uint64_t settings_save_ticket();
Result<void> save_settings(std::uint64_t ticket, const Settings& settings);

// Orders the writes of one file: each save takes a ticket when it begins, and
// a write whose ticket is older than the last one written is dropped.
class OrderedFileWriter {
public:
    std::uint64_t ticket();

    // Replaces the file at `path` (or the file a link there points to) with
    // `bytes`, unless a later ticket has been written already; that counts as
    // success. On failure the file keeps its old contents.
    Result<void> write(std::uint64_t ticket, const std::filesystem::path& path, std::string_view bytes);

private:
    std::mutex mutex_;
    std::uint64_t next_ticket_ = 1;
    std::uint64_t last_written_ = 0;
};

}  // namespace quorvel
