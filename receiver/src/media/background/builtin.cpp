/*
 * Draws one of a fixed table of pictures as RGBA bytes. The render maps coarse grid points through
 * field_position to a place on a colour ramp and through stop_colour to a colour, then
 * interpolates between the points and adds grain. Discs are blended over the finished pixels last.
 * The same discs_of feeds both the render and the function that reports the discs, so the two
 * agree. No state outlives a call apart from the constant table.
 */
#include "media/background/builtin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace quorvel::background {
namespace {

// Within a table t must rise strictly from one entry to the next, since stop_colour divides by the
// difference. Channels are on the 0 to 255 scale.
struct Stop {
    float t;
    float r, g, b;
};

struct DiscSet {
    std::uint32_t count;
    std::uint32_t seed;
    std::span<const std::uint32_t> palette;
    float y_min;
    float radius_lo, radius_hi;
    float intensity_lo, intensity_hi;
};

enum class Field { Studio, WarmWall, Dusk, Ocean, Mint };

struct Picture {
    std::string_view id;
    Field field;
    std::span<const Stop> stops;
    float grain;
    std::optional<DiscSet> discs;
};

constexpr Stop studio_stops[] = {{0.0f, 90, 92, 98}, {0.55f, 58, 59, 64}, {1.0f, 27, 28, 31}};
constexpr Stop warm_wall_stops[] = {{0.0f, 234, 219, 196}, {0.55f, 210, 187, 156}, {1.0f, 169, 142, 110}};
constexpr Stop dusk_stops[] = {
    {0.0f, 31, 22, 64}, {0.45f, 91, 42, 99}, {0.75f, 180, 80, 106}, {1.0f, 232, 154, 106}};
constexpr Stop ocean_stops[] = {{0.0f, 11, 31, 63}, {0.5f, 18, 77, 110}, {1.0f, 29, 138, 134}};
constexpr Stop mint_stops[] = {{0.0f, 228, 245, 236}, {0.55f, 180, 226, 204}, {1.0f, 124, 196, 166}};

constexpr std::uint32_t dusk_palette[] = {0xFFC58A, 0xFF9E7A, 0xFFD9A0, 0xF7A1C4};
constexpr std::uint32_t ocean_palette[] = {0x9FE7E3, 0x7CC8F0, 0xD2F4F0};
constexpr std::uint32_t mint_palette[] = {0xFFFFFF, 0xF2FFF8};

const std::array<Picture, 5>& pictures() {
    static const std::array<Picture, 5> all = {{
        {"studio", Field::Studio, studio_stops, 1.5f, std::nullopt},
        {"warm-wall", Field::WarmWall, warm_wall_stops, 2.5f, std::nullopt},
        {"dusk", Field::Dusk, dusk_stops, 1.0f,
         DiscSet{18, 0x0D05C0DE, dusk_palette, 0.35f, 0.03f, 0.10f, 0.10f, 0.30f}},
        {"ocean", Field::Ocean, ocean_stops, 1.0f,
         DiscSet{14, 0x0CEA0001, ocean_palette, 0.0f, 0.04f, 0.12f, 0.06f, 0.18f}},
        {"mint", Field::Mint, mint_stops, 1.0f,
         DiscSet{9, 0x0000BEEF, mint_palette, 0.0f, 0.08f, 0.18f, 0.10f, 0.22f}},
    }};
    return all;
}

const Picture* find_picture(std::string_view id) {
    for (const Picture& p : pictures())
        if (p.id == id) return &p;
    return nullptr;
}

// Returns a place from 0 to 1 on the colour ramp for u across and v down as fractions, with a the
// width over the height. The grid reaches past the picture, so u and v can exceed 1 and each case
// bounds its result.
float field_position(Field field, float u, float v, float a) {
    switch (field) {
        case Field::Studio: {
            float dx = (u - 0.5f) * a, dy = v - 0.42f;
            return std::min(1.0f, std::sqrt(dx * dx + dy * dy) / std::sqrt(0.25f * a * a + 0.36f));
        }
        case Field::WarmWall: {
            float dx = (u - 0.3f) * a, dy = v + 0.15f;
            return std::min(1.0f, std::sqrt(dx * dx + dy * dy) / std::sqrt(a * a + 1.0f));
        }
        // The offset makes the ramp span the picture exactly: the top left corner gives -0.075 +
        // 0.075 = 0 and the bottom right 0.075 + 0.85 + 0.075 = 1.
        case Field::Dusk: return std::clamp((u - 0.5f) * 0.15f + v * 0.85f + 0.075f, 0.0f, 1.0f);
        case Field::Ocean: return std::clamp(u * 0.35f + v * 0.65f, 0.0f, 1.0f);
        case Field::Mint: return std::clamp((1.0f - u) * 0.3f + v * 0.7f, 0.0f, 1.0f);
    }
    return 0.0f;
}

// Takes the first pair of stops whose end reaches t and eases between them, so the colour has no
// sharp bend at a stop. On the studio ramp t = 0.275 gives s = 0.5 and e = 0.5, so red is 90 + (58
// - 90) x 0.5 = 74.
std::array<float, 3> stop_colour(std::span<const Stop> stops, float t) {
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const Stop& a = stops[i];
        const Stop& b = stops[i + 1];
        if (b.t >= t) {
            float s = std::clamp((t - a.t) / (b.t - a.t), 0.0f, 1.0f);
            float e = s * s * (3.0f - 2.0f * s);
            return {a.r + (b.r - a.r) * e, a.g + (b.g - a.g) * e, a.b + (b.b - a.b) * e};
        }
    }
    const Stop& last = stops.back();  // only a NaN position gets here
    return {last.r, last.g, last.b};
}

constexpr float two_to_minus_24 = 1.0f / 16777216.0f;

// The product wraps modulo 2^32. Keeping its top 24 bits makes the conversion to float exact and
// the result at least 0 and below 1.
float fraction(std::uint32_t s, std::uint32_t m, std::uint32_t c) {
    return static_cast<float>((s * m + c) >> 8) * two_to_minus_24;
}

// For each disc four numbers are drawn from the same s through different constants, then s
// advances once and picks the colour. Changing a constant or advancing s earlier gives other discs
// for the same seed.
std::vector<LightDisc> discs_of(const DiscSet& set) {
    std::vector<LightDisc> discs;
    std::uint32_t s = set.seed;
    for (std::uint32_t i = 0; i < set.count; ++i) {
        LightDisc d{};
        d.cx = fraction(s, 0x0019660D, 0x3C6EF35F);
        d.cy = fraction(s, 0x17385CA9, 0x47502932) * (1.0f - set.y_min) + set.y_min;
        d.radius = fraction(s, 0xAF490A95, 0xD1CCF6E9) * (set.radius_hi - set.radius_lo) + set.radius_lo;
        d.intensity =
            fraction(s, 0x0979E791, 0xAAF95334) * (set.intensity_hi - set.intensity_lo) + set.intensity_lo;
        s = s * 0xAA9D885D + 0x6252E503;
        auto size = static_cast<float>(set.palette.size());
        auto index = static_cast<std::size_t>(static_cast<float>(s >> 8) * two_to_minus_24 * size);
        // The remainder keeps the index inside the palette should the float product round up to
        // its size; the palette must not be empty.
        d.palette_index = index % set.palette.size();
        d.colour = set.palette[d.palette_index];
        discs.push_back(d);
    }
    return discs;
}

void draw_disc(std::vector<std::uint8_t>& rgba, std::size_t W, std::size_t H, const LightDisc& disc) {
    float cx = disc.cx * static_cast<float>(W);
    float cy = disc.cy * static_cast<float>(H);
    // At least one pixel, so the divisions by R hold at any size. Scaling by the height alone
    // keeps the disc round.
    float R = std::max(1.0f, disc.radius * static_cast<float>(H));
    auto first = [](float v) { return static_cast<std::size_t>(std::max(0.0f, std::floor(v))); };
    auto last = [](float v, std::size_t limit) {
        float e = std::ceil(v);
        return e <= 0.0f ? std::size_t{0} : std::min(limit, static_cast<std::size_t>(e));
    };
    std::size_t y0 = first(cy - R), y1 = last(cy + R, H);
    std::size_t x0 = first(cx - R), x1 = last(cx + R, W);
    const float colour[3] = {static_cast<float>((disc.colour >> 16) & 0xFF),
                             static_cast<float>((disc.colour >> 8) & 0xFF), static_cast<float>(disc.colour & 0xFF)};
    for (std::size_t y = y0; y < y1; ++y) {
        float dy = (static_cast<float>(y) + 0.5f - cy) / R;
        for (std::size_t x = x0; x < x1; ++x) {
            float dx = (static_cast<float>(x) + 0.5f - cx) / R;
            float d2 = dx * dx + dy * dy;
            if (d2 >= 1.0f) continue;
            float d = std::sqrt(d2);
            // There is no fade up to 0.82 of the radius, then a smooth one to nothing at the rim.
            // At d = 0.91 q is 0.5, so the weight is 0.9865 x 0.5 = 0.493 times the intensity.
            float q = std::clamp((d - 0.82f) / 0.18f, 0.0f, 1.0f);
            float weight = (d * 0.15f + 0.85f) * ((1.0f - q * q * (3.0f - 2.0f * q)) * disc.intensity);
            std::uint8_t* p = &rgba[(y * W + x) * 4];
            for (int c = 0; c < 3; ++c) {
                float v = static_cast<float>(p[c]);
                p[c] = static_cast<std::uint8_t>(std::clamp(v + (colour[c] - v) * weight + 0.5f, 0.0f, 255.0f));
            }
        }
    }
}

}  // namespace

// n is below 2^24, so the result lies within half the amplitude of 0.5. That 0.5 is the rounding
// term for the render, which truncates to bytes. At (0, 0) the hash is 0, and amplitude 1.5 gives
// -0.25.
float grain_entry(std::uint32_t gx, std::uint32_t gy, float amplitude) {
    std::uint32_t h = (gx * 0x27D4EB2Du) ^ (gy * 0x165667B1u);
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    std::uint32_t n = (h >> 8) ^ (h >> 21);
    return (static_cast<float>(n) * two_to_minus_24 - 0.5f) * amplitude + 0.5f;
}

std::vector<LightDisc> builtin_light_discs(std::string_view id) {
    const Picture* picture = find_picture(id);
    if (picture == nullptr || !picture->discs) return {};
    return discs_of(*picture->discs);
}

std::optional<std::vector<std::uint8_t>> render_builtin_background(std::string_view id, std::size_t W,
                                                                   std::size_t H) {
    const Picture* picture = find_picture(id);
    if (picture == nullptr) return std::nullopt;
    std::vector<std::uint8_t> rgba(W * H * 4, 255);
    // Must come before the aspect below, which divides by H.
    if (W == 0 || H == 0) return rgba;

    // Colour grid every 8 pixels, one step past the last pixel in both directions.
    const std::size_t cols = (W + 7) / 8 + 1, rows = (H + 7) / 8 + 1;
    const float a = static_cast<float>(W) / static_cast<float>(H);
    std::vector<std::array<float, 3>> grid(cols * rows);
    for (std::size_t gy = 0; gy < rows; ++gy)
        for (std::size_t gx = 0; gx < cols; ++gx) {
            // For W = 10 there are 3 columns at 0, 8 and 16, the last with u = 1.6. It is needed
            // as the right-hand neighbour of the pixels from 8 on.
            float u = static_cast<float>(8 * gx) / static_cast<float>(W);
            float v = static_cast<float>(8 * gy) / static_cast<float>(H);
            grid[gy * cols + gx] = stop_colour(picture->stops, field_position(picture->field, u, v, a));
        }

    std::array<float, 64 * 64> grain;
    for (std::uint32_t gy = 0; gy < 64; ++gy)
        for (std::uint32_t gx = 0; gx < 64; ++gx) grain[gy * 64 + gx] = grain_entry(gx, gy, picture->grain);

    std::vector<std::array<float, 3>> row(cols);
    for (std::size_t y = 0; y < H; ++y) {
        const auto* top = &grid[(y / 8) * cols];
        const auto* bottom = &grid[(y / 8 + 1) * cols];
        const float fy = static_cast<float>(y % 8) * 0.125f;
        for (std::size_t gx = 0; gx < cols; ++gx)
            for (int c = 0; c < 3; ++c) row[gx][c] = top[gx][c] + (bottom[gx][c] - top[gx][c]) * fy;
        const float* grain_row = &grain[(y % 64) * 64];
        std::uint8_t* out = &rgba[y * W * 4];
        for (std::size_t gx = 0; 8 * gx < W; ++gx) {
            std::array<float, 3> c = row[gx], step;
            for (int k = 0; k < 3; ++k) step[k] = (row[gx + 1][k] - c[k]) * 0.125f;
            for (std::size_t x = 8 * gx; x < std::min(W, 8 * gx + 8); ++x) {
                if (x > 8 * gx)
                    for (int k = 0; k < 3; ++k) c[k] += step[k];
                const float g = grain_row[x % 64];
                for (int k = 0; k < 3; ++k)
                    out[x * 4 + k] = static_cast<std::uint8_t>(std::clamp(c[k] + g, 0.0f, 255.0f));
            }
        }
    }

    // Last, because each disc reads and blends the bytes already written, grain and earlier discs
    // included.
    if (picture->discs)
        for (const LightDisc& disc : discs_of(*picture->discs)) draw_disc(rgba, W, H, disc);
    return rgba;
}

}  // namespace quorvel::background
