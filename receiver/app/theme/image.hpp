#pragma once
// RGBA pictures of the windowed program: decoding the embedded PNGs, writing
// PNGs (the tray icon file, screenshots) and the Lanczos3 resize that makes
// the 32 x 32 tray icon from the logo.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace quorvel::app {

// 8 bits per channel, straight alpha, rows top to bottom without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    bool operator==(const RgbaImage&) const = default;
};

// Any PNG, converted to RGBA (alpha 255 where the file has none); nothing
// when the bytes do not decode.
std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png);

Result<void> write_png(const std::filesystem::path& path, const RgbaImage& image);

// Separable Lanczos3 resampling (a = 3), each channel rounded and clamped.
// A picture already of the wanted size comes back unchanged.
RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height);

}  // namespace quorvel::app
