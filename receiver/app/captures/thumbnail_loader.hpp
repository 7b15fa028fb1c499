#pragma once
// The thumbnail loader: the small picture on the tile of one recent capture,
// made on a worker thread of its own and sent back as exactly one message.
// A photo is decoded and shrunk by box averaging to fit 320 x 320; a
// recording is prerolled by GStreamer to its first frame, 320 wide and
// turned upright by its orientation tag.
//
// Capture folders may hold files nobody made here, and they are parsed
// without the user asking, so the loader is careful with them: only regular
// files are opened (a FIFO or a device named like a capture never blocks a
// loader), a photo's first bytes must match its extension and its header's
// size must be within the picture limits before it is decoded, recordings
// get only the expected demuxers, parsers and decoders plugged, and only a
// few loaders parse at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/mutex.hpp"
#include "theme/image.hpp"

namespace quorvel::app {

struct ThumbnailResult {
    std::filesystem::path path;        // exactly as the loader was given it
    std::optional<RgbaImage> image;    // none when nothing could be decoded
};

// The many-sender channel from the loaders to the strip: unbounded, read
// without waiting.
class ThumbnailInbox {
public:
    void send(ThumbnailResult result);
    std::vector<ThumbnailResult> take_all();

private:
    Mutex<std::vector<ThumbnailResult>> results_;
};

// How many loaders may parse files at the same time; the others wait.
inline constexpr std::ptrdiff_t max_parsing_loaders = 2;
// How long a recording may take to give its first frame.
inline constexpr std::chrono::seconds preroll_limit{5};

// The loader thread's body: one message on `inbox`, always.
void load_thumbnail(std::shared_ptr<ThumbnailInbox> inbox, std::filesystem::path path, bool is_photo);

std::optional<RgbaImage> photo_thumbnail(const std::filesystem::path& path);
std::optional<RgbaImage> video_thumbnail(const std::filesystem::path& path,
                                         std::chrono::nanoseconds limit = preroll_limit);

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size that fits w x h into 320 x 320 keeping proportions (rounded half
// away from zero, at least 1); smaller pictures are enlarged.
PictureSize fit_thumbnail(int width, int height);

// Box averaging: each target pixel is the mean of the source pixels its span
// covers; when enlarging, the two nearest source pixels are mixed.
RgbaImage box_resample(const RgbaImage& source, int width, int height);

// The image of the first width x height x 4 bytes of `pixels` (straight
// RGBA, which is also what the window's textures take); the caller has
// checked that there are that many.
RgbaImage thumbnail_to_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels);

}  // namespace quorvel::app
