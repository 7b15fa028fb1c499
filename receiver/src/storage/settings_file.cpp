/*
 * Loads and saves the settings file in the user's configuration folder. A save checks its stored
 * paths, creates the folder, turns the record into text and passes it to one shared writer, which
 * holds a lock during the replacement and uses tickets to drop outdated copies. A load reads the
 * file up to a size limit and parses it, and ends in default settings when either step gives no
 * result.
 */
#include "storage/settings_file.hpp"

#include <new>
#include <system_error>

#include "core/files.hpp"
#include "link/paired_store.hpp"
#include "link/peer_text.hpp"
#include "storage/text.hpp"

namespace quorvel {
namespace {

// The file names the user's phones and folders; only the user reads it.
constexpr mode_t settings_file_mode = 0600;
// A folder needs the execute bit to be entered, hence 0700 beside the file's 0600.
constexpr mode_t config_folder_mode = 0700;

// One writer for the whole process, made on first use. Tickets can be compared because both forms
// of save_settings draw on this same counter.
OrderedFileWriter& settings_writer() {
    static OrderedFileWriter writer;
    return writer;
}

Result<void> check_path_text(std::string_view path) {
    if (is_valid_utf8(path)) return {};
    return fail("the path {} is not valid UTF-8 text, so it cannot be saved", link::peer_text(path));
}

Result<void> check_effects_paths(const Effects& effects) {
    if (const Background::Image* image = effects.background.image()) return check_path_text(image->path);
    return {};
}

Result<void> check_stored_paths(const Settings& settings) {
    if (auto checked = check_path_text(settings.device); !checked) return checked;
    if (settings.captures_dir)
        if (auto checked = check_path_text(*settings.captures_dir); !checked) return checked;
    if (auto checked = check_effects_paths(settings.effects); !checked) return checked;
    for (const std::optional<Scene>& scene : settings.scenes)
        if (scene)
            if (auto checked = check_effects_paths(scene->effects); !checked) return checked;
    return {};
}

}  // namespace

std::optional<std::filesystem::path> settings_path() {
    auto dir = link::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return Settings{};
    // Anything but a regular file of a sensible size is as good as damaged.
    auto text = read_file(*path, max_own_file_bytes);
    if (!text) return Settings{};
    try {
        auto settings = parse_settings(*text);
        if (!settings) return Settings{};
        return std::move(*settings);
    } catch (const std::bad_alloc&) {
        return Settings{};
    }
}

Result<void> save_settings(const Settings& settings) { return save_settings(settings_save_ticket(), settings); }

std::uint64_t settings_save_ticket() { return settings_writer().ticket(); }

Result<void> save_settings(std::uint64_t ticket, const Settings& settings) {
    // Checked before the folder is created, so a refused save touches nothing on disk.
    if (auto checked = check_stored_paths(settings); !checked) return checked;
    auto path = settings_path();
    if (!path) return {};
    OrderedFileWriter& writer = settings_writer();
    (void)create_dirs(path->parent_path(), config_folder_mode);  // a failure shows in the write
    return writer.write(ticket, *path, serialize_settings(settings));
}

Result<std::string> stored_path_text(const std::filesystem::path& path) {
    if (auto checked = check_path_text(path.native()); !checked) return std::unexpected(checked.error());
    return path.native();
}

std::uint64_t OrderedFileWriter::ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

Result<void> OrderedFileWriter::write(std::uint64_t ticket, const std::filesystem::path& path,
                                      std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Say save A holds ticket 1 and save B ticket 2. If B writes first, last_written_ is 2, and A
    // finds 1 < 2 and returns success without writing. Tickets start at 1 and last_written_ at 0,
    // so the first write passes.
    if (ticket < last_written_) return {};
    // A settings file that is a link stays one: the file it points to is replaced.
    std::error_code error;
    // canonical fails while the file does not exist yet, as on a first save; the plain path is
    // then the target.
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) target = path;
    auto replaced = replace_file(target, unique_temp_path(target), bytes, settings_file_mode);
    // Moved on success alone: if ticket 2 fails, a waiting ticket 1 may still be written.
    if (replaced) last_written_ = ticket;
    return replaced;
}

}  // namespace quorvel
