#pragma once
// The five computed background pictures ("studio", "warm-wall", "dusk",
// "ocean", "mint"), drawn at any size as RGBA. Nothing is stored: each is a
// colour field on an 8-pixel grid, a tiled grain and, for three of them, soft
// light discs. Every random-looking element comes from fixed seeds and integer
// hashes, so the same id and size always give the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::background {

// W x H x 4 bytes (red, green, blue, alpha 255), rows from the top; nothing
// for an id that is not one of the five (ids are case-sensitive). A zero
// width or height gives an empty picture.
std::optional<std::vector<std::uint8_t>> render_builtin_background(std::string_view id, std::size_t width,
                                                                   std::size_t height);

// The grain value at (gx, gy) of the 64 x 64 table for amplitude `amplitude`.
float grain_entry(std::uint32_t gx, std::uint32_t gy, float amplitude);

// One light disc as fractions of the picture: centre x of the width, centre y
// and radius of the height.
struct LightDisc {
    float cx, cy, radius, intensity;
    std::uint32_t colour;        // 0xRRGGBB
    std::size_t palette_index;
};

// The discs of `id` in drawing order, with the picture's aspect left out
// (fractions); empty for the pictures without discs or unknown ids.
std::vector<LightDisc> builtin_light_discs(std::string_view id);

}  // namespace quorvel::background
