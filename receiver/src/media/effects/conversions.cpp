#include "media/effects/conversions.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel::media {
namespace {

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(round_half_away(value), 0, 255));
}

}  // namespace

std::vector<std::uint8_t> yuy2_to_rgba(std::span<const std::uint8_t> data, std::size_t width,
                                       std::size_t height) {
    std::vector<std::uint8_t> rgba(width * height * 4, 0);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;

    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* out = rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            // Pairs start at each row's first pixel.
            std::size_t p = 2 * (y * width + x - (x % 2));
            if (p + 3 >= data.size()) continue;
            const float luma = static_cast<float>(data[(x % 2) == 0 ? p : p + 2]);
            const float u = static_cast<float>(data[p + 1]) - 128.0f;
            const float v = static_cast<float>(data[p + 3]) - 128.0f;
            const float l = (luma - 16.0f) * 1.164f;
            out[0] = to_byte(l + v * 1.596f);
            out[1] = to_byte((u * -0.392f + l) + v * -0.813f);
            out[2] = to_byte(l + u * 2.017f);
        }
    }
    return rgba;
}

std::vector<std::uint8_t> scale_yuy2(std::span<const std::uint8_t> data, std::size_t src_width,
                                     std::size_t src_height, std::size_t dst_width,
                                     std::size_t dst_height) {
    const std::size_t size = dst_width * 2 * dst_height;
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = (i % 2) == 0 ? 16 : 128;

    const std::uint64_t src_row = std::uint64_t{src_width} * 2;
    if (src_width < 2 || src_height < 1 || data.size() < src_row * src_height) return out;

    const std::uint64_t src_pairs = src_width / 2;
    const std::uint64_t dst_pairs = dst_width / 2;
    for (std::uint64_t j = 0; j < dst_height; ++j) {
        const std::uint8_t* src = data.data() + (j * src_height / dst_height) * src_row;
        std::uint8_t* dst = out.data() + j * dst_width * 2;
        for (std::uint64_t g = 0; g < dst_pairs; ++g)
            std::memcpy(dst + g * 4, src + (g * src_pairs / dst_pairs) * 4, 4);
    }
    return out;
}

}  // namespace quorvel::media
