#pragma once
// The captures listing: every entry of the capture folders whose name carries
// the capture prefix and a recording or picture extension, one at a time.
//
// The listing is lazy: it holds the folders still to walk and at most one open
// folder enumeration, closed when the folder is done or the listing is
// dropped. Folders that cannot be opened and entries that cannot be read are
// skipped silently; items come out folder by folder in the system's order.

#include <cstdint>
#include <dirent.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

struct CaptureItem {
    std::filesystem::path path;
    // Last-write time in 100-nanosecond intervals since 1601-01-01 00:00 UTC.
    std::uint64_t modified = 0;
    bool is_photo = false;  // jpeg, jpg or png; otherwise an mp4 or mkv recording

    friend bool operator==(const CaptureItem&, const CaptureItem&) = default;
};

// The test of one entry: valid UTF-8, the prefix byte for byte, and an
// extension after the last point (not a leading one) that is, ignoring ASCII
// case, jpeg, jpg or png (a picture) or mp4 or mkv (a recording).
std::optional<CaptureItem> classify_capture(const std::filesystem::path& folder, std::string_view name,
                                            std::uint64_t modified);

// Seconds and nanoseconds since 1970 as a last-write time of CaptureItem.
std::uint64_t capture_time(std::int64_t seconds, std::int64_t nanoseconds);

class CaptureListing {
public:
    explicit CaptureListing(std::vector<std::filesystem::path> folders);

    // The next item; empty at the end.
    std::optional<CaptureItem> next();

private:
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    std::vector<std::filesystem::path> folders_;
    std::size_t next_folder_ = 0;
    std::filesystem::path current_folder_;
    std::unique_ptr<DIR, CloseDir> current_;
};

CaptureListing list_captures(std::vector<std::filesystem::path> folders);

// One file as the listing would give it; none when it is no capture or
// cannot be looked at.
std::optional<CaptureItem> capture_at(const std::filesystem::path& file);

}  // namespace quorvel
