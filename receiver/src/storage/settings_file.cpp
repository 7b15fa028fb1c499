#include "storage/settings_file.hpp"

#include <system_error>

#include "core/files.hpp"
#include "link/paired_store.hpp"

namespace quorvel {
namespace {

// The file names the user's phones and folders; only the user reads it.
constexpr mode_t settings_file_mode = 0600;
constexpr mode_t config_folder_mode = 0700;

OrderedFileWriter& settings_writer() {
    static OrderedFileWriter writer;
    return writer;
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
    auto text = read_file(*path);
    if (!text) return Settings{};
    auto settings = parse_settings(*text);
    if (!settings) return Settings{};
    return std::move(*settings);
}

void save_settings(const Settings& settings) { save_settings(settings_save_ticket(), settings); }

std::uint64_t settings_save_ticket() { return settings_writer().ticket(); }

void save_settings(std::uint64_t ticket, const Settings& settings) {
    auto path = settings_path();
    if (!path) return;
    OrderedFileWriter& writer = settings_writer();
    (void)create_dirs(path->parent_path(), config_folder_mode);  // a failure shows in the write
    (void)writer.write(ticket, *path, serialize_settings(settings));
}

std::uint64_t OrderedFileWriter::ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

Result<void> OrderedFileWriter::write(std::uint64_t ticket, const std::filesystem::path& path,
                                      std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (ticket < last_written_) return {};
    // A settings file that is a link stays one: the file it points to is replaced.
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) target = path;
    auto replaced = replace_file(target, unique_temp_path(target), bytes, settings_file_mode);
    if (replaced) last_written_ = ticket;
    return replaced;
}

}  // namespace quorvel
