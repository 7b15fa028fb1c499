/*
 * Walks folders one entry at a time and turns entries with a matching name into capture items
 * stamped with their last-write time. CaptureListing::next filters by name first, reads the time,
 * then has classify_capture build the item. capture_at runs one path through the same
 * classification, so both apply the same name rules.
 */
#include "storage/captures.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "storage/folders.hpp"
#include "storage/text.hpp"

namespace quorvel {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epoch_gap_seconds = 11644473600;

// True for a picture, false for a recording, empty for anything else.
std::optional<bool> capture_kind(std::string_view name) {
    if (!is_valid_utf8(name) || !name.starts_with(capture_prefix)) return std::nullopt;
    const std::size_t point = name.rfind('.');
    if (point == std::string_view::npos || point == 0) return std::nullopt;
    std::string extension(name.substr(point + 1));
    // Only ASCII letters are folded, independent of the locale: "MP4" becomes "mp4".
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "jpeg" || extension == "jpg" || extension == "png") return true;
    if (extension == "mp4" || extension == "mkv") return false;
    return std::nullopt;
}

}  // namespace

std::uint64_t capture_time(std::int64_t seconds, std::int64_t nanoseconds) {
    // Shifts to the 1601 epoch before the sign test, so times from 1601 to 1970 stay valid and
    // earlier ones give 0. One second and 250 nanoseconds after 1970 gives 11644473601 * 10000000
    // + 2 = 116444736010000002.
    const std::int64_t since_1601 = seconds + epoch_gap_seconds;
    if (since_1601 < 0) return 0;
    return static_cast<std::uint64_t>(since_1601) * 10'000'000u + static_cast<std::uint64_t>(nanoseconds / 100);
}

std::optional<CaptureItem> classify_capture(const std::filesystem::path& folder, std::string_view name,
                                            std::uint64_t modified) {
    auto photo = capture_kind(name);
    if (!photo) return std::nullopt;
    return CaptureItem{folder / std::string(name), modified, *photo};
}

CaptureListing::CaptureListing(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

std::optional<CaptureItem> CaptureListing::next() {
    for (;;) {
        // The index advances before the open is tried, so a folder that fails to open leaves
        // current_ null and the next pass moves on to the following one.
        if (!current_) {
            if (next_folder_ == folders_.size()) return std::nullopt;
            current_folder_ = folders_[next_folder_++];
            current_.reset(::opendir(current_folder_.c_str()));
            continue;  // a folder that cannot be opened is skipped
        }
        const dirent* entry = ::readdir(current_.get());
        // Null means the end of the folder or a read error; either way the folder is closed and
        // the walk goes on.
        if (entry == nullptr) {
            current_.reset();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !capture_kind(name)) continue;
        // Linux enumerations carry no times: one look per matching entry.
        struct stat info{};
        // Looks the name up relative to the open folder and takes a symbolic link's own time, as
        // lstat does in capture_at. An entry that vanished since it was read is skipped.
        if (::fstatat(::dirfd(current_.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        return classify_capture(current_folder_, name, capture_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
    }
}

CaptureListing list_captures(std::vector<std::filesystem::path> folders) { return CaptureListing(std::move(folders)); }

std::optional<CaptureItem> capture_at(const std::filesystem::path& file) {
    struct stat info{};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return classify_capture(file.parent_path(), file.filename().string(),
                            capture_time(info.st_mtim.tv_sec, info.st_mtim.tv_nsec));
}

}  // namespace quorvel
