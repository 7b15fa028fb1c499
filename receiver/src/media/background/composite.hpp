#pragma once
// Pixel work of the background effect on YUY2 frames (pairs stored as Y0 U Y1
// V, BT.601 limited range): the person mask scaled up into an alpha plane, a
// strongly blurred copy of the frame, the blend of frame over background, and
// a picture scaled to cover the frame. Per-frame work is integer fixed point
// (8.8 bilinear weights, a 16.16 reciprocal for box sums); the vectorised
// loops give exactly the bytes of the plain rules in `reference`. None of the
// functions fail: input that does not fit leaves the data as it was.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/video/yuy2_nv12.hpp"

namespace quorvel::background {

// One resampling entry: source indices i0 and i1, and the weight of i1 in 1/256.
struct Tap {
    std::uint32_t i0;
    std::uint32_t i1;
    std::uint32_t frac;
    friend bool operator==(const Tap&, const Tap&) = default;
};

// 255 x s(i / 255) rounded, s the smoothstep from 0.2 to 0.8.
extern const std::array<std::uint8_t, 256> SMOOTHSTEP_TABLE;

// Work memory of `blur_background`, kept from frame to frame so that a frame
// of unchanged size allocates nothing. Planes are qw x qh with qw = ceil(W/4)
// and qh = ceil(H/4). The upscale's row buffers hold 16-bit values, enough
// for a bilinear row value (at most 255 x 256).
struct BlurBuffers {
    std::vector<std::uint8_t> blur_y, blur_u, blur_v;
    std::vector<std::uint8_t> blur_scratch;
    std::vector<std::uint32_t> column_sums;
    std::vector<std::uint32_t> down_sums_y, down_sums_u, down_sums_v;
    std::vector<std::uint16_t> up_rows_y, up_rows_u, up_rows_v;
    std::vector<Tap> x_taps, y_taps;
    std::vector<std::uint8_t> blurred;  // the result: the blurred W x H YUY2 frame
    // The vectorised passes' own work memory: the x-interpolated quarter rows
    // of the upscale and two of them interleaved, and one edge-extended row
    // with its running sums.
    std::vector<std::uint8_t> row_ext;
    std::vector<std::uint16_t> row_sums;
    std::vector<std::int16_t> up_hrows;
    std::vector<std::int16_t> up_pairs;
    std::vector<std::uint8_t> up_row;  // one blurred row of the blend that never stores the whole frame
    std::vector<std::uint8_t> alpha_row;  // one row of alpha made for the blend
};

// The person mask of the model: 256 x 144 bytes, 0 background to 255 person.
// Never changed once published; shared by reference counting.
struct SegmentationMask {
    std::vector<std::uint8_t> data;
    std::size_t width = 256;
    std::size_t height = 144;
};

inline constexpr std::size_t mask_width = 256;
inline constexpr std::size_t mask_height = 144;
inline constexpr std::size_t mask_pixels = mask_width * mask_height;

// t = f a + b (255 - a), divided by 255 and rounded: a = 255 gives f, 0 gives b.
constexpr std::uint8_t mix(std::uint8_t f, std::uint8_t b, std::uint8_t a) {
    std::uint32_t t = std::uint32_t{f} * a + std::uint32_t{b} * (255u - a);
    return static_cast<std::uint8_t>((t + 128 + (t + 128) / 256) / 256);
}

// Box radius of a blur strength: 1 (strength 0 or NaN) to 11 (strength 1).
std::uint32_t blur_radius(float strength);

std::vector<Tap> build_taps(std::size_t src, std::size_t dst);

// Fills `alpha` with width x height bytes: the mask scaled bilinearly and
// shaped by SMOOTHSTEP_TABLE; all 255 (camera everywhere) for an empty or short mask.
void upsample_mask(std::span<const std::uint8_t> mask, std::size_t mask_width, std::size_t mask_height,
                   std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height);

// The same alpha plane one row at a time, for a blend that uses each row
// as it is made instead of storing the whole plane. Keeps a copy of the
// mask and what it works out from it.
class AlphaRows {
public:
    AlphaRows(std::span<const std::uint8_t> mask, std::size_t mask_width, std::size_t mask_height, std::size_t width,
              std::size_t height);
    // Starts over with another mask, keeping the work memory of the last.
    void assign(std::span<const std::uint8_t> mask, std::size_t mask_width, std::size_t mask_height,
                std::size_t width, std::size_t height);
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    // Row y (below height) into `out`, width bytes.
    void row(std::size_t y, std::uint8_t* out);

    // Pixels begin to end of a row: all `value` (0 or 255), or along the
    // person's edge (value -1). Every run but a row's last begins and ends at
    // a multiple of 32.
    struct Run {
        std::size_t begin, end;
        int value;
    };
    // Row y's runs, in order and covering it; only the bytes of the edge
    // runs are made into `out`. Valid until the next call.
    std::span<const Run> runs(std::size_t y, std::uint8_t* out);

private:
    static constexpr std::size_t block = 32;
    void plan_runs(std::uint32_t i0, std::uint32_t i1);
    void scale_across(std::size_t mask_row, std::size_t block_index);

    std::size_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> mask_;  // empty for an unusable mask
    std::size_t mask_width_ = 0, mask_height_ = 0, blocks_ = 0;
    std::vector<Tap> x_taps_, y_taps_;
    // For each block whose taps lie within 16 mask columns from its first
    // (`gathers_` 1), each pixel's two columns as offsets from there
    // (`picks_`, two a pixel), for the vector loops; and each pixel's weight.
    std::vector<std::uint8_t> gathers_, picks_;
    std::vector<std::uint16_t> fracs_;
    std::vector<std::uint8_t> least_, greatest_, made_;
    std::vector<std::uint16_t> across_;
    // The runs of the pair of mask rows the last row weighed.
    std::vector<Run> runs_;
    Run whole_{0, 0, 255};  // the one run of a row without a usable mask
    std::uint32_t planned_i0_ = 0, planned_i1_ = 0;
    bool planned_ = false;
};

// Blurs a width x height YUY2 frame into `buffers.blurred`.
void blur_background(std::span<const std::uint8_t> frame, std::size_t width, std::size_t height, float strength,
                     BlurBuffers& buffers);

// Blurs `frame` and blends it over its own blur in place, giving exactly the
// frame of `blur_background` followed by `composite_yuy2`, but blending each
// blurred row as it is made: `buffers.blurred` is left as it was. Leaves the
// frame untouched when it or `alpha` is short.
//
// With `nv12` (width even), both also make the NV12 picture of the blended
// frame into it (that of yuy2_to_nv12), each pair of rows split as soon as it
// is blended, while it is still in the cache. Returns whether they did: not
// when they left the frame untouched.
bool blur_composite_yuy2(std::span<std::uint8_t> frame, std::size_t width, std::size_t height, float strength,
                         std::span<const std::uint8_t> alpha, BlurBuffers& buffers,
                         const media::Nv12Target* nv12 = nullptr);

// The same with the alpha rows made as the blend needs them (`alpha` of the
// frame's size).
bool blur_composite_yuy2(std::span<std::uint8_t> frame, std::size_t width, std::size_t height, float strength,
                         AlphaRows& alpha, BlurBuffers& buffers, const media::Nv12Target* nv12 = nullptr);

// Blends `frame` over `background` in place: alpha 255 keeps the frame.
bool composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t width, std::size_t height,
                    const media::Nv12Target* nv12 = nullptr);

// An RGBA picture scaled to cover width x height (centred, cropped) as YUY2;
// a black frame for an empty or short picture.
std::vector<std::uint8_t> rgba_to_yuy2_cover(std::span<const std::uint8_t> rgba, std::size_t src_width,
                                             std::size_t src_height, std::size_t width, std::size_t height);

// Red, green and blue of the picture around (cx, cy): the mean over the area
// when it is larger than a pixel, else bilinear. Alpha is ignored.
std::array<float, 3> sample_rgba_area(std::span<const std::uint8_t> rgba, std::size_t src_width,
                                      std::size_t src_height, float cx, float cy, float area_width,
                                      float area_height);

// Mask filters of the model thread, on the 256 x 144 grid.
// Probabilities to bytes, averaged with `previous` when there is a usable one
// (256 x 144 with 36,864 bytes).
std::vector<std::uint8_t> mask_from_probabilities(std::span<const float> probabilities,
                                                  const SegmentationMask* previous);
std::vector<std::uint8_t> box_filter_3x3(std::span<const std::uint8_t> mask);

// The vector width of the loops: the widest the processor has unless a test
// or benchmark picks one; false when this processor lacks it.
enum class VectorPath { Sse2, Avx2 };
bool select_vector_path(VectorPath path);

// The plain per-byte rules, which the vectorised loops above must equal byte for byte.
namespace reference {
void upsample_mask(std::span<const std::uint8_t> mask, std::size_t mask_width, std::size_t mask_height,
                   std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height);
void blur_background(std::span<const std::uint8_t> frame, std::size_t width, std::size_t height, float strength,
                     BlurBuffers& buffers);
void composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t width, std::size_t height);
}  // namespace reference

}  // namespace quorvel::background
