#include "media/effects/conversions.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel::media {
namespace {

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(round_half_away(value), 0, 255));
}

// Each product of the conversion for every byte value: the same single float
// operations as written out, looked up instead of repeated per pixel.
struct Bt601Terms {
    std::array<float, 256> luma, v_red, u_green, v_green, u_blue;
};

const Bt601Terms& bt601_terms() {
    static const Bt601Terms terms = [] {
        Bt601Terms t;
        for (int i = 0; i < 256; ++i) {
            const auto centred = static_cast<float>(i - 128);
            t.luma[i] = (static_cast<float>(i) - 16.0f) * 1.164f;
            t.v_red[i] = centred * 1.596f;
            t.u_green[i] = centred * -0.392f;
            t.v_green[i] = centred * -0.813f;
            t.u_blue[i] = centred * 2.017f;
        }
        return t;
    }();
    return terms;
}

// The pixels as RGB (three bytes) or RGBA (four, A = 255).
template <std::size_t channels>
std::vector<std::uint8_t> yuy2_to(std::span<const std::uint8_t> data, std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> out(width * height * channels, 0);
    if constexpr (channels == 4)
        for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;

    const Bt601Terms& t = bt601_terms();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + y * width * channels;
        // Pairs start at each row's first pixel; a row of odd width ends with
        // a group that reaches into the next row.
        for (std::size_t x = 0; x < width; x += 2, row += 2 * channels) {
            const std::size_t p = 2 * (y * width + x);
            if (p + 3 >= data.size()) return out;  // every later group lies further out
            const float red = t.v_red[data[p + 3]];
            const float green_u = t.u_green[data[p + 1]];
            const float green_v = t.v_green[data[p + 3]];
            const float blue = t.u_blue[data[p + 1]];
            const std::size_t pixels = std::min<std::size_t>(2, width - x);
            for (std::size_t k = 0; k < pixels; ++k) {
                const float l = t.luma[data[p + 2 * k]];
                row[channels * k + 0] = to_byte(l + red);
                row[channels * k + 1] = to_byte((green_u + l) + green_v);
                row[channels * k + 2] = to_byte(l + blue);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> yuy2_to_rgba(std::span<const std::uint8_t> data, std::size_t width,
                                       std::size_t height) {
    return yuy2_to<4>(data, width, height);
}

std::vector<std::uint8_t> yuy2_to_rgb(std::span<const std::uint8_t> data, std::size_t width, std::size_t height) {
    return yuy2_to<3>(data, width, height);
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
