/*
 * Blends a camera frame over its own blur or a picture, steered by a mask of the person. AlphaRows
 * scales the mask up and shapes it into alpha, with source positions from build_taps and the final
 * curve from SMOOTHSTEP_TABLE. The blend functions check sizes first, then hand the work to the
 * SSE2 loops or, in builds without them, to the rules in reference. Work memory lives in the
 * caller's BlurBuffers and AlphaRows; the choice of vector loops is shared by the whole process.
 * Other functions here prepare a picture as background and turn model output into a mask.
 */
#include "media/background/composite.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/invariant.hpp"
#include "media/background/composite_rules.hpp"

namespace quorvel::background {
namespace {

// Inputs up to 51 (0.2 of 255) become 0 and those from 204 up become 255, which flattens weak and
// strong mask values. Between them the curve never falls: 128 has t = 0.503 and gives 129.
constexpr std::array<std::uint8_t, 256> make_smoothstep_table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        double t = (i / 255.0 - 0.2) / 0.6;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        double v = 255.0 * (t * t * (3.0 - 2.0 * t));
        table[i] = static_cast<std::uint8_t>(static_cast<int>(v + 0.5));  // v >= 0: halves up
    }
    return table;
}

std::uint8_t round_to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

const std::array<std::uint8_t, 256> SMOOTHSTEP_TABLE = make_smoothstep_table();

// A strength of 0.5 gives 10 x 0.5 + 1 = 6. NaN is caught first because the clamp would hand it on
// to lround.
std::uint32_t blur_radius(float strength) {
    if (std::isnan(strength)) return 1;
    return static_cast<std::uint32_t>(std::lround(10.0f * std::clamp(strength, 0.0f, 1.0f) + 1.0f));
}

// Lines up pixel centres: p is the centre of target pixel i in 1/256 of a source pixel, less half
// a pixel. From 4 to 8 pixels, i = 1 gives 3 x 4 x 256 / 16 = 192, less 128 is 64: sources 0 and 1
// with weight 64 for the second. Positions before the first centre stay at 0, and those from the
// last source pixel on use it twice with weight 0.
std::vector<Tap> build_taps(std::size_t src, std::size_t dst) {
    std::vector<Tap> taps(dst, Tap{0, 0, 0});
    if (src == 0) return taps;
    for (std::size_t i = 0; i < dst; ++i) {
        std::uint64_t p = ((2 * std::uint64_t{i} + 1) * src * 256) / (2 * std::uint64_t{dst});
        p = p > 128 ? p - 128 : 0;
        std::uint64_t i0 = p / 256;
        if (i0 + 1 < src)
            taps[i] = Tap{static_cast<std::uint32_t>(i0), static_cast<std::uint32_t>(i0 + 1),
                          static_cast<std::uint32_t>(p % 256)};
        else
            taps[i] = Tap{static_cast<std::uint32_t>(src - 1), static_cast<std::uint32_t>(src - 1), 0};
    }
    return taps;
}

namespace detail {

// Starts at pixel x, which must be even so that x and x + 1 share one U and one V. The shared
// chroma takes the rounded mean of both alphas: 255 and 0 give 128.
void composite_pixels(std::uint8_t* f, const std::uint8_t* b, const std::uint8_t* a, std::size_t x, std::size_t W) {
    for (; x + 1 < W; x += 2) {
        const std::uint8_t a0 = a[x], a1 = a[x + 1];
        const auto ac = static_cast<std::uint8_t>((a0 + a1 + 1) / 2);
        f[2 * x] = mix(f[2 * x], b[2 * x], a0);
        f[2 * x + 1] = mix(f[2 * x + 1], b[2 * x + 1], ac);
        f[2 * x + 2] = mix(f[2 * x + 2], b[2 * x + 2], a1);
        f[2 * x + 3] = mix(f[2 * x + 3], b[2 * x + 3], ac);
    }
    if (x < W) {
        f[2 * x] = mix(f[2 * x], b[2 * x], a[x]);
        f[2 * x + 1] = mix(f[2 * x + 1], b[2 * x + 1], a[x]);
    }
}

// Mean of one plane (0 Y, 1 U, 2 V) over the 4 x 4 pixel block at (qx, qy), cut off at the right
// and bottom edges. The block must start inside the frame, or the unsigned differences wrap.
std::uint8_t block_mean(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, std::size_t qx,
                        std::size_t qy, int plane, std::uint8_t left) {
    const std::size_t y_end = std::min(4 * qy + 4, H), rows = y_end - 4 * qy;
    const std::size_t cols = std::min<std::size_t>(4, W - 4 * qx);
    const std::size_t n = plane == 0 ? cols * rows : plane == 1 ? (cols + 1) / 2 * rows : cols / 2 * rows;
    // A block one pixel wide holds no V byte, as at W = 5 with qx = 1. The value passed in as left
    // is returned then, which also avoids a division by zero below.
    if (n == 0) return left;
    std::uint32_t sum = 0;
    for (std::size_t y = 4 * qy; y < y_end; ++y)
        for (std::size_t o = 0; o < 8 && 8 * qx + o < 2 * W; ++o) {
            const int kind = o % 2 == 0 ? 0 : o % 4 == 1 ? 1 : 2;
            if (kind == plane) sum += frame[y * 2 * W + 8 * qx + o];
        }
    return static_cast<std::uint8_t>((sum + n / 2) / n);
}

// h0 and h1 hold at most 255 x 256 and the two weights add up to 256, so the rounded sum is at
// most 16,744,448 and the shift gives a table index of 255 or less.
void shape_alpha(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t frac, std::uint8_t* out,
                 std::size_t from, std::size_t n) {
    for (std::size_t x = from; x < n; ++x)
        out[x] = SMOOTHSTEP_TABLE[(h0[x] * (256 - frac) + h1[x] * frac + 32768) >> 16];
}

// To be called once row y is final. One NV12 chroma row serves two picture rows, so an even row
// waits for the next one unless it is the last: with H = 5 the calls for y = 1, 3 and 4 split rows
// 0-1, 2-3 and 4.
void split_finished_rows(const std::uint8_t* frame, std::size_t y, std::size_t W, std::size_t H,
                         const media::Nv12Target* nv12) {
    if (nv12 == nullptr || (y % 2 == 0 && y + 1 < H)) return;
    const std::size_t first = y - y % 2;
    media::yuy2_to_nv12({frame + first * 2 * W, 2 * W, W, y - first + 1},
                        {nv12->y + first * nv12->y_stride, nv12->y_stride, nv12->uv + first / 2 * nv12->uv_stride,
                         nv12->uv_stride});
}

void size_buffers(BlurBuffers& b, std::size_t W, std::size_t H) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    // The downscale writes every sample of the planes: they are not cleared first.
    for (auto* plane : {&b.blur_y, &b.blur_u, &b.blur_v}) plane->resize(qw * qh);
    b.blur_scratch.resize(qw * qh);
    b.column_sums.resize(qw);
    for (auto* sums : {&b.down_sums_y, &b.down_sums_u, &b.down_sums_v}) sums->assign(qw, 0);
    for (auto* rows : {&b.up_rows_y, &b.up_rows_u, &b.up_rows_v}) rows->resize(qw);
}

#if defined(__SSE2__)
namespace {
// The processor's widest loops unless a test or benchmark picks others.
std::atomic<const WideLoops*> selected_loops{__builtin_cpu_supports("avx2") ? &avx2_loops : nullptr};
}  // namespace

// Null means that the AVX2 loops are not in use, and callers must check for it. Relaxed order is
// enough because only the pointer itself is exchanged.
const WideLoops* wide_loops() { return selected_loops.load(std::memory_order_relaxed); }
#endif

}  // namespace detail

bool select_vector_path(VectorPath path) {
#if defined(__SSE2__)
    if (path == VectorPath::Avx2 && !__builtin_cpu_supports("avx2")) return false;
    detail::selected_loops = path == VectorPath::Avx2 ? &detail::avx2_loops : nullptr;
    return true;
#else
    return false;
#endif
}

// A bilinear value lies between the least and the greatest of the mask
// values it weighs, and the smoothstep is monotonic; so where the values a
// block of pixels weighs all shape to 0 (or all to 255), so does every pixel
// of the block. Only the blocks along the person's edge are worked out pixel
// by pixel, by the plain rule.
AlphaRows::AlphaRows(std::span<const std::uint8_t> mask, std::size_t mask_w, std::size_t mask_h, std::size_t width,
                     std::size_t height) {
    assign(mask, mask_w, mask_h, width, height);
}

void AlphaRows::assign(std::span<const std::uint8_t> mask, std::size_t mask_w, std::size_t mask_h,
                       std::size_t width, std::size_t height) {
    // Otherwise the first row could reuse runs planned from the previous mask when it weighs the
    // same pair of mask rows.
    planned_ = false;
    if (mask_w == 0 || mask_h == 0 || mask.size() < mask_w * mask_h || width == 0 || height == 0) {
        width_ = width;
        height_ = height;
        // An empty mask_ is the sign by which runs() knows that no usable mask is set; the new
        // width is still stored for its single run.
        mask_.clear();
        mask_width_ = mask_height_ = 0;  // the taps are made again for the next usable mask
        return;
    }
    // The taps depend on the sizes alone: kept while they stay.
    blocks_ = (width + block - 1) / block;
    if (mask_w != mask_width_ || width != width_) {
        x_taps_ = build_taps(mask_w, width);
        gathers_.assign(blocks_, 0);
        picks_.resize(2 * width);
        fracs_.resize(width);
        for (std::size_t k = 0; k < blocks_; ++k) {
            const std::size_t x0 = k * block, x1 = std::min(x0 + block, width);
            const std::uint32_t first = x_taps_[x0].i0;
            // The vector loop reads 16 mask bytes from the block's first column, so the block's
            // columns must lie within them. A mask 256 wide at width 1280 spans about 7 columns a
            // block and qualifies; at width 256 the first block needs columns 0 to 32 and takes
            // the plain loop.
            gathers_[k] = x_taps_[x1 - 1].i1 - first < 16 ? 1 : 0;
            for (std::size_t x = x0; x < x1; ++x) {
                picks_[2 * x] = static_cast<std::uint8_t>(x_taps_[x].i0 - first);
                picks_[2 * x + 1] = static_cast<std::uint8_t>(x_taps_[x].i1 - first);
                fracs_[x] = static_cast<std::uint16_t>(x_taps_[x].frac);
            }
        }
    }
    if (mask_h != mask_height_ || height != height_) y_taps_ = build_taps(mask_h, height);
    width_ = width;
    height_ = height;
    mask_width_ = mask_w;
    mask_height_ = mask_h;
    // Sixteen bytes more, so that the vector loops may read 16 from any column.
    mask_.assign(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(mask_w * mask_h));
    mask_.resize(mask_w * mask_h + 16, 0);
    // The least and greatest value of each mask row over the columns each block weighs.
    least_.resize(mask_h * blocks_);
    greatest_.resize(mask_h * blocks_);
    for (std::size_t k = 0; k < blocks_; ++k) {
        const std::size_t first = x_taps_[k * block].i0;
        const std::size_t last = x_taps_[std::min(k * block + block, width) - 1].i1;
        for (std::size_t r = 0; r < mask_h; ++r) {
            const auto [lo, hi] = std::minmax_element(&mask_[r * mask_w + first], &mask_[r * mask_w + last] + 1);
            least_[r * blocks_ + k] = *lo;
            greatest_[r * blocks_ + k] = *hi;
        }
    }
    across_.resize(mask_h * width);
    // across_ keeps its old contents; clearing these flags is what makes scale_across write a row
    // and block again before it is used with the new mask.
    made_.assign(mask_h * blocks_, 0);
}

// Edge pixels weigh rows of the mask scaled across first (each value at most
// 255 x 256), made once for each mask row and block that an edge block needs;
// both orders sum the same exact products before the one rounding, so the
// bytes are the plain rule's.
void AlphaRows::scale_across(std::size_t r, std::size_t k) {
    if (made_[r * blocks_ + k] != 0) return;
    made_[r * blocks_ + k] = 1;
    std::uint16_t* at = &across_[r * width_];
    const std::uint8_t* m = &mask_[r * mask_width_];
#if defined(__SSE2__)
    const detail::WideLoops* loops = detail::wide_loops();
    if (loops != nullptr && gathers_[k] != 0) {
        const std::size_t x0 = k * block;
        loops->scale_across(m + x_taps_[x0].i0, &picks_[2 * x0], &fracs_[x0], std::min(block, width_ - x0),
                            at + x0);
        return;
    }
#endif
    for (std::size_t x = k * block, end = std::min(x + block, width_); x < end; ++x) {
        const Tap& tx = x_taps_[x];
        // With mask values 100 and 200 and a frac of 64 this is 100 x 192 + 200 x 64 = 32,000,
        // which is 125 x 256.
        at[x] = static_cast<std::uint16_t>(m[tx.i0] * (256 - tx.frac) + m[tx.i1] * tx.frac);
    }
}

// The rows between one pair of mask rows (about seven at full size) share
// their blocks' values: worked out once for the pair, blocks of one value
// side by side as one run, and the edge blocks' rows scaled across.
void AlphaRows::plan_runs(std::uint32_t i0, std::uint32_t i1) {
    const std::uint8_t* least0 = &least_[i0 * blocks_];
    const std::uint8_t* least1 = &least_[i1 * blocks_];
    const std::uint8_t* greatest0 = &greatest_[i0 * blocks_];
    const std::uint8_t* greatest1 = &greatest_[i1 * blocks_];
    runs_.clear();
    for (std::size_t k = 0; k < blocks_; ++k) {
        const std::size_t x0 = k * block, x1 = std::min(x0 + block, width_);
        const std::uint8_t lo = std::min(least0[k], least1[k]), hi = std::max(greatest0[k], greatest1[k]);
        // The extremes decide for the whole block: a greatest value of 40 shapes to 0, a least
        // value of 210 to 255, while a block from 40 to 210 is an edge (-1).
        const int value = SMOOTHSTEP_TABLE[hi] == 0 ? 0 : SMOOTHSTEP_TABLE[lo] == 255 ? 255 : -1;
        if (value < 0) {
            // Both rows are scaled now, so runs() can read across_ for any row of this pair
            // without checking.
            scale_across(i0, k);
            scale_across(i1, k);
        }
        if (!runs_.empty() && runs_.back().value == value)
            runs_.back().end = x1;
        else
            runs_.push_back(Run{x0, x1, value});
    }
    planned_i0_ = i0;
    planned_i1_ = i1;
    planned_ = true;
}

// Row y must be below the height. Rows may come in any order, but in rising order the runs are
// planned again only when the pair of mask rows changes.
std::span<const AlphaRows::Run> AlphaRows::runs(std::size_t y, std::uint8_t* out) {
    if (mask_.empty()) {
        whole_ = Run{0, width_, 255};  // no usable mask: the camera everywhere
        return {&whole_, 1};
    }
    const Tap& ty = y_taps_[y];
    if (!planned_ || ty.i0 != planned_i0_ || ty.i1 != planned_i1_) plan_runs(ty.i0, ty.i1);
    const std::uint16_t* h0 = &across_[ty.i0 * width_];
    const std::uint16_t* h1 = &across_[ty.i1 * width_];
    for (const Run& run : runs_) {
        if (run.value >= 0) continue;
#if defined(__SSE2__)
        detail::sse2::shape_alpha(h0 + run.begin, h1 + run.begin, ty.frac, out + run.begin, run.end - run.begin);
#else
        detail::shape_alpha(h0 + run.begin, h1 + run.begin, ty.frac, out + run.begin, 0, run.end - run.begin);
#endif
    }
    return runs_;
}

// runs() has already written the edge bytes, so only the runs of one value are left to fill.
void AlphaRows::row(std::size_t y, std::uint8_t* out) {
    for (const Run& run : runs(y, out))
        if (run.value >= 0) std::memset(out + run.begin, run.value, run.end - run.begin);
}

void upsample_mask(std::span<const std::uint8_t> mask, std::size_t mask_w, std::size_t mask_h,
                   std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height) {
    alpha.resize(width * height);
    AlphaRows rows(mask, mask_w, mask_h, width, height);
    for (std::size_t y = 0; y < height; ++y) rows.row(y, &alpha[y * width]);
}

void blur_background(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                     BlurBuffers& b) {
#if defined(__SSE2__)
    if (W == 0 || H == 0 || frame.size() < W * H * 2) {
        b.blurred.clear();
        return;
    }
    detail::sse2::blur_background(frame, W, H, strength, b);
#else
    reference::blur_background(frame, W, H, strength, b);
#endif
}

bool blur_composite_yuy2(std::span<std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                         std::span<const std::uint8_t> alpha, BlurBuffers& b, const media::Nv12Target* nv12) {
    const std::size_t n = W * H;
    // Tested before the first write, so false means an untouched frame.
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n) return false;
#if defined(__SSE2__)
    detail::sse2::blur_composite(frame, W, H, strength, detail::AlphaSource(alpha, W), b, nv12);
#else
    reference::blur_background(frame, W, H, strength, b);
    reference::composite_yuy2(frame, b.blurred, alpha, W, H);
    if (nv12 != nullptr) media::yuy2_to_nv12({frame.data(), 2 * W, W, H}, *nv12);
#endif
    return true;
}

bool blur_composite_yuy2(std::span<std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                         AlphaRows& alpha, BlurBuffers& b, const media::Nv12Target* nv12) {
    // alpha must have been assigned for this frame size, as its rows are written W bytes long.
    if (W == 0 || H == 0 || frame.size() < 2 * W * H || alpha.width() != W || alpha.height() != H) return false;
#if defined(__SSE2__)
    b.alpha_row.resize(W);
    detail::sse2::blur_composite(frame, W, H, strength, detail::AlphaSource(alpha, b.alpha_row.data()), b, nv12);
    return true;
#else
    std::vector<std::uint8_t> plane(W * H);
    for (std::size_t y = 0; y < H; ++y) alpha.row(y, &plane[y * W]);
    return blur_composite_yuy2(frame, W, H, strength, plane, b, nv12);
#endif
}

bool composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t W, std::size_t H, const media::Nv12Target* nv12) {
    const std::size_t n = W * H;
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n || background.size() < 2 * n) return false;
#if defined(__SSE2__)
    detail::sse2::composite_rows(frame.data(), background.data(), alpha.data(), W, H, nv12);
#else
    reference::composite_yuy2(frame, background, alpha, W, H);
    if (nv12 != nullptr) media::yuy2_to_nv12({frame.data(), 2 * W, W, H}, *nv12);
#endif
    return true;
}

// The picture must have at least one pixel, as size - 1 and sw - 1 would wrap at zero.
std::array<float, 3> sample_rgba_area(std::span<const std::uint8_t> rgba, std::size_t sw, std::size_t sh, float cx,
                                      float cy, float aw, float ah) {
    auto pixel = [&](std::size_t x, std::size_t y, int c) { return static_cast<float>(rgba[(y * sw + x) * 4 + c]); };
    if (aw > 1.0f || ah > 1.0f) {
        // Pixels only partly covered count in full: centre 5.5 with extent 4 reaches from 3.5 to
        // 7.5 and takes pixels 3 to 7.
        auto range = [](float centre, float extent, std::size_t size) {
            float lo = std::max(0.0f, std::floor(centre - extent * 0.5f));
            float hi = std::max(0.0f, std::ceil(centre + extent * 0.5f));
            auto first = std::min(static_cast<std::size_t>(lo), size - 1);
            auto end = std::min(static_cast<std::size_t>(hi), size);
            if (end <= first) end = first + 1;
            return std::pair{first, end};
        };
        const auto [x0, x1] = range(cx, aw, sw);
        const auto [y0, y1] = range(cy, ah, sh);
        std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) sum[c] += pixel(x, y, c);
        const auto count = static_cast<float>((x1 - x0) * (y1 - y0));
        return {sum[0] / count, sum[1] / count, sum[2] / count};
    }
    // Subtracting 0.5 makes whole numbers fall on pixel centres; the clamp repeats the edge pixels
    // beyond the first and last centre.
    const float fx = std::clamp(cx - 0.5f, 0.0f, static_cast<float>(sw - 1));
    const float fy = std::clamp(cy - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const auto x0 = static_cast<std::size_t>(std::floor(fx)), y0 = static_cast<std::size_t>(std::floor(fy));
    const std::size_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const float top = pixel(x0, y0, c) + (pixel(x1, y0, c) - pixel(x0, y0, c)) * tx;
        const float bottom = pixel(x0, y1, c) + (pixel(x1, y1, c) - pixel(x0, y1, c)) * tx;
        out[c] = top + (bottom - top) * ty;
    }
    return out;
}

std::vector<std::uint8_t> rgba_to_yuy2_cover(std::span<const std::uint8_t> rgba, std::size_t sw, std::size_t sh,
                                             std::size_t W, std::size_t H) {
    std::vector<std::uint8_t> out(W * H * 2);
    // Black in limited range, which is also the result for an unusable picture.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 16 : 128;
    if (sw == 0 || sh == 0 || rgba.size() < sw * sh * 4 || W == 0 || H == 0) return out;

    // Source pixels per output pixel; the smaller ratio fills both directions and crops the one
    // with pixels to spare. 1920 x 1080 to 640 x 480 gives min(3, 2.25) = 2.25 and ox = (1920 -
    // 1440) / 2 = 240.
    const float s = std::min(static_cast<float>(sw) / static_cast<float>(W),
                             static_cast<float>(sh) / static_cast<float>(H));
    const float ox = (static_cast<float>(sw) - static_cast<float>(W) * s) * 0.5f;
    const float oy = (static_cast<float>(sh) - s * static_cast<float>(H)) * 0.5f;
    // White gives 16 + 255 x 0.859 = 235 and black 16. The order of the additions is part of the
    // result, as floats can round differently in another.
    auto luma = [](const std::array<float, 3>& c) { return ((c[0] * 0.257f + 16.0f) + c[1] * 0.504f) + c[2] * 0.098f; };
    auto u_of = [](const std::array<float, 3>& c) {
        return ((c[0] * -0.148f + 128.0f) + c[1] * -0.291f) + c[2] * 0.439f;
    };
    auto v_of = [](const std::array<float, 3>& c) {
        return ((c[0] * 0.439f + 128.0f) + c[1] * -0.368f) + c[2] * -0.071f;
    };
    for (std::size_t y = 0; y < H; ++y) {
        const float cy = (static_cast<float>(y) + 0.5f) * s + oy;
        std::uint8_t* row = &out[y * 2 * W];
        for (std::size_t x = 0; x < W; x += 2) {
            const auto c0 = sample_rgba_area(rgba, sw, sh, (static_cast<float>(x) + 0.5f) * s + ox, cy, s, s);
            row[2 * x] = round_to_byte(luma(c0));
            if (x + 1 < W) {
                const auto c1 = sample_rgba_area(rgba, sw, sh, (static_cast<float>(x) + 1.5f) * s + ox, cy, s, s);
                // One U and one V serve two pixels, so each is the mean of both pixels' values,
                // rounded once.
                row[2 * x + 1] = round_to_byte((u_of(c0) + u_of(c1)) * 0.5f);
                row[2 * x + 2] = round_to_byte(luma(c1));
                row[2 * x + 3] = round_to_byte((v_of(c0) + v_of(c1)) * 0.5f);
            } else {
                row[2 * x + 1] = round_to_byte(u_of(c0));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> mask_from_probabilities(std::span<const float> probabilities,
                                                  const SegmentationMask* previous) {
    const bool smooth = previous != nullptr && previous->width == mask_width && previous->height == mask_height &&
                        previous->data.size() == mask_pixels && probabilities.size() == mask_pixels;
    std::vector<std::uint8_t> out(probabilities.size());
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        // NaN counts as background. A probability of 0.8 with a previous byte of 100 gives 0.5 x
        // 204 + 50 = 152; rounding and clamping come after the averaging.
        float a = std::isnan(p) ? 0.0f : 255.0f * p;
        if (smooth) a = 0.5f * a + 0.5f * static_cast<float>(previous->data[i]);
        out[i] = round_to_byte(a);
    }
    return out;
}

std::vector<std::uint8_t> box_filter_3x3(std::span<const std::uint8_t> mask) {
    if (mask.size() != mask_pixels) fail_invariant("box filter input is not a 256 x 144 mask");
    std::vector<std::uint8_t> out(mask_pixels, 0);
    constexpr int W = mask_width, H = mask_height;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Starting at 4 rounds the division by 9 to the nearest: a lone 255 among zeros gives
            // 259 / 9 = 28. Edge pixels are repeated, so nine values are summed at the borders
            // too.
            std::uint32_t sum = 4;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += mask[std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1)];
            out[y * W + x] = static_cast<std::uint8_t>(sum / 9);
        }
    return out;
}

}  // namespace quorvel::background
