#pragma once
// Turning a background choice's picture into a YUY2 frame of the output
// size: "builtin:" plus an id is rendered, anything else is read as a PNG,
// JPEG or BMP file. Limits are checked from the file's header before anything
// large is allocated: at most 12000 pixels in each direction and 400 MiB for
// the decoded picture with the decoder's own buffers, and a PNG's compressed
// pixel data may inflate to no more than its header's size needs. A file is
// read only when it is a regular file. Pictures more than twice the output
// size are first shrunk by area averaging.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quorvel::background {

inline constexpr std::size_t max_picture_side = 12000;
inline constexpr std::size_t max_picture_memory = 400u * 1024 * 1024;  // 419,430,400 bytes

struct RgbaPicture {
    std::vector<std::uint8_t> rgba;
    std::size_t width = 0, height = 0;
};

// Whether a w x h picture is within the limits when the decoder keeps its own
// copy at `decoder_bytes_per_pixel` beside the RGBA result; the picker asks
// the same before a picture becomes the background.
Result<void> check_picture_size(std::size_t width, std::size_t height, std::size_t decoder_bytes_per_pixel);
// Refuses a PNG whose compressed pixel data inflates to more than its
// header's size needs; anything else passes (the decoder judges the rest).
Result<void> check_png_inflate(std::span<const std::uint8_t> bytes);
// Decodes PNG, JPEG or BMP bytes to RGBA within the limits.
Result<RgbaPicture> decode_picture(std::span<const std::uint8_t> bytes);
// Reads and decodes a picture file; a file larger than the memory limit is not read.
Result<RgbaPicture> load_picture_file(const std::string& path);

// The size to shrink a w x h picture to before covering a W x H frame, or
// nothing when it is not more than twice the frame in both directions.
std::optional<std::pair<std::size_t, std::size_t>> shrink_size(std::size_t w, std::size_t h, std::size_t W,
                                                               std::size_t H);
// Each target pixel is the mean of the source pixels its area touches.
RgbaPicture shrink_by_area(const RgbaPicture& picture, std::size_t width, std::size_t height);

}  // namespace quorvel::background
