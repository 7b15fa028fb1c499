/*
 * Decodes, writes and resamples RGBA pictures held in plain byte vectors. Decoding and writing go
 * through stb_image and its writer; the resize is computed here. For each axis taps() works out
 * which source positions feed an output position and with what weight, then resize_lanczos3
 * applies the horizontal set and the vertical set in turn. The functions share no state.
 */
#include "theme/image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <stb_image.h>
#include <stb_image_write.h>

#include "media/background/image_loader.hpp"

namespace quorvel::app {
namespace {

double lanczos3(double x) {
    x = std::abs(x);
    // The formula below would divide zero by zero here.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Weights of one output position along one axis.
struct Tap {
    int first = 0;
    std::vector<double> weights;
};

// Both sizes must be positive. Shrinking 64 to 32 gives scale 2 and support 6; output 0 is centred
// at 0.5 and takes the twelve sources -5 to 6. Positions past the edges are kept, and the caller
// clamps them.
std::vector<Tap> taps(int source_size, int target_size) {
    const double scale = static_cast<double>(source_size) / target_size;
    const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
    const double support = 3.0 * stretch;
    std::vector<Tap> out(static_cast<std::size_t>(target_size));
    for (int i = 0; i < target_size; ++i) {
        // Pixel centres lie at half positions, hence the two halves: without them the picture
        // would shift when its size changes.
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = static_cast<int>(std::floor(centre - support)) + 1;
        const int last = static_cast<int>(std::ceil(centre + support)) - 1;
        Tap tap;
        tap.first = first;
        double sum = 0;
        for (int s = first; s <= last; ++s) {
            const double w = lanczos3((s - centre) / stretch);
            tap.weights.push_back(w);
            sum += w;
        }
        // Sampled weights do not add up to exactly 1; dividing by their sum keeps a flat area at
        // its own value.
        for (double& w : tap.weights) w /= sum;
        out[static_cast<std::size_t>(i)] = std::move(tap);
    }
    return out;
}

}  // namespace

std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png) {
    // stb_image takes the length as an int.
    if (png.empty() || png.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // Must pass before stb_image gets to inflate the data.
    if (!background::check_png_inflate(png)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds; `channels` receives the file's own count
    // and is not used.
    unsigned char* data =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
    if (data == nullptr) return std::nullopt;
    // The vector copies the pixels, so stb's buffer can be freed right after.
    RgbaImage image{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
    stbi_image_free(data);
    return image;
}

Result<void> write_png(const std::filesystem::path& path, const RgbaImage& image) {
    // The last argument is the row stride in bytes; rows have no padding. Zero means failure.
    if (stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) == 0)
        return fail("could not write {}", path.string());
    return {};
}

RgbaImage resize_lanczos3(const RgbaImage& source, int width, int height) {
    if (source.width == width && source.height == height) return source;
    const auto across = taps(source.width, width);
    // Sized by the new width and the old height: 256 x 256 to 32 x 32 needs 32 * 256 * 4 doubles.
    // Keeping doubles leaves overshoot intact and rounds only once, at the end.
    const auto down = taps(source.height, height);
    // Horizontal pass into doubles, then the vertical pass into bytes.
    std::vector<double> wide(static_cast<std::size_t>(width) * source.height * 4);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < width; ++x) {
            const Tap& tap = across[static_cast<std::size_t>(x)];
            double acc[4] = {};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                // Positions outside the picture repeat its edge pixel, so the weights still add up
                // to 1.
                const int sx = std::clamp(tap.first + static_cast<int>(k), 0, source.width - 1);
                const std::uint8_t* p = &source.pixels[(static_cast<std::size_t>(y) * source.width + sx) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
            }
            std::copy(acc, acc + 4, &wide[(static_cast<std::size_t>(y) * width + x) * 4]);
        }
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const Tap& tap = down[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double acc[4] = {};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const int sy = std::clamp(tap.first + static_cast<int>(k), 0, source.height - 1);
                const double* p = &wide[(static_cast<std::size_t>(sy) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
            }
            // Clamp before narrowing: an overshoot of 260 would otherwise wrap to 4.
            for (int c = 0; c < 4; ++c)
                out.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
        }
    }
    return out;
}

}  // namespace quorvel::app
