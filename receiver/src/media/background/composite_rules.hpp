#pragma once
// What every form of the background's pixel work shares (the plain rules in
// composite_plain.cpp, the 128-bit loops in composite_sse2.cpp, the 256-bit
// ones in composite_avx2.cpp): the arithmetic they must agree on byte for
// byte, the per-pixel rules the vector loops finish a row with, and the
// choice of loops, made once at start and again only when a test or
// benchmark picks a vector width. Internal to the background folder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/background/composite.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorvel::background::detail {

// The bilinear rule: a row value (8.8 weighted, up to 255 x 256) times 8.8 weights, rounded.
inline std::uint32_t bilinear(std::uint32_t left, std::uint32_t right, std::uint32_t frac) {
    return (left * (256 - frac) + right * frac + 32768) >> 16;
}

// The 16.16 reciprocal of a box window of radius r, and a window's sum scaled by it, rounded.
inline std::uint32_t box_reciprocal(std::uint32_t r) { return (65536 + r) / (2 * r + 1); }
inline std::uint8_t scale_sum(std::uint32_t sum, std::uint32_t inv) {
    return static_cast<std::uint8_t>((sum * inv + 32768) >> 16);
}

// The plain rule for the pixels of one row from `x` on: each luma sample by
// its own alpha, the shared chroma by the mean of the pair's alphas.
void composite_pixels(std::uint8_t* f, const std::uint8_t* b, const std::uint8_t* a, std::size_t x, std::size_t W);

// The block mean of one 4x4 block of one plane (0 Y, 1 U, 2 V) by the plain
// rule, for the blocks at the right and bottom edges; `left` for a block with
// no sample of the plane.
std::uint8_t block_mean(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, std::size_t qx,
                        std::size_t qy, int plane, std::uint8_t left);

// Alpha bytes `from` to `n` of a run along the person's edge, from two rows
// of the mask scaled across (each value at most 255 x 256) and the weight of
// the second: the bilinear value, rounded, shaped by SMOOTHSTEP_TABLE.
void shape_alpha(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t frac, std::uint8_t* out,
                 std::size_t from, std::size_t n);

// Once row y of a frame is blended: the NV12 picture of its pair of rows when
// both are (or it is the last), when there is one to make.
void split_finished_rows(const std::uint8_t* frame, std::size_t y, std::size_t W, std::size_t H,
                         const media::Nv12Target* nv12);

// Sizes every buffer for a W x H frame (no allocation when the size is unchanged).
void size_buffers(BlurBuffers& b, std::size_t W, std::size_t H);

#if defined(__SSE2__)
// Where a blend takes its rows of alpha: a whole plane, or rows made as
// they are needed into one row of work memory.
class AlphaSource {
public:
    AlphaSource(std::span<const std::uint8_t> plane, std::size_t width) : plane_(plane.data()), width_(width) {}
    AlphaSource(AlphaRows& rows, std::uint8_t* row) : rows_(&rows), made_(row), width_(rows.width()) {}
    const std::uint8_t* row(std::size_t y) const {
        if (rows_ == nullptr) return plane_ + y * width_;
        rows_->row(y, made_);
        return made_;
    }
    // Row y as runs (a plane's row is one run along the edge) and the row
    // of alpha bytes, made only for the edge runs.
    const std::uint8_t* runs(std::size_t y, std::span<const AlphaRows::Run>& runs) const {
        if (rows_ == nullptr) {
            whole_ = AlphaRows::Run{0, width_, -1};
            runs = {&whole_, 1};
            return plane_ + y * width_;
        }
        runs = rows_->runs(y, made_);
        return made_;
    }
    const std::uint8_t* plane() const { return plane_; }  // null for made rows

private:
    const std::uint8_t* plane_ = nullptr;
    AlphaRows* rows_ = nullptr;
    std::uint8_t* made_ = nullptr;
    std::size_t width_;
    mutable AlphaRows::Run whole_{0, 0, -1};
};

// The alpha plane's row y + 1, when there is a plane, is cold when row y is
// blended: it is fetched while that is made.
inline void prefetch_next_alpha_row(const AlphaSource& alpha, std::size_t y, std::size_t W, std::size_t H) {
    if (y + 1 >= H || alpha.plane() == nullptr) return;
    for (std::size_t at = 0; at < W; at += 64)
        _mm_prefetch(reinterpret_cast<const char*>(alpha.plane() + (y + 1) * W + at), _MM_HINT_T0);
}

// So is the frame's row y + 1.
inline void prefetch_next_row(std::span<const std::uint8_t> frame, const AlphaSource& alpha, std::size_t y,
                              std::size_t W, std::size_t H) {
    if (y + 1 >= H) return;
    for (std::size_t at = 0; at < 2 * W; at += 64)
        _mm_prefetch(reinterpret_cast<const char*>(frame.data() + (y + 1) * 2 * W + at), _MM_HINT_T0);
    prefetch_next_alpha_row(alpha, y, W, H);
}

// The 256-bit loops. The 128-bit passes call each first where the processor
// has them; it does what it can of its row (or of the plane's columns) and
// returns how far it got, and the 128-bit loop finishes from there.
struct WideLoops {
    // Pixels of one composite row, 32 at a time.
    std::size_t (*composite_row)(std::uint8_t* f, const std::uint8_t* b, const std::uint8_t* a, std::size_t W);
    // Block means of one block row of four whole rows (`next`: the block row
    // after, fetched ahead, or null), four blocks at a time.
    std::size_t (*downscale_row)(const std::uint8_t* row, const std::uint8_t* next, std::size_t stride,
                                 std::size_t blocks, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v);
    // One edge-extended row's prefix sums into all of C, and its window means 16 at a time.
    std::size_t (*box_row)(const std::uint8_t* e, std::size_t ext, std::uint16_t* C, std::uint8_t* out,
                           std::size_t qw, std::uint32_t r, std::uint32_t inv);
    // The vertical box pass, 16 columns at a time down the whole plane.
    std::size_t (*box_columns)(const std::uint8_t* plane, std::uint8_t* target, std::size_t qw, std::size_t qh,
                               std::uint32_t r, std::uint32_t inv);
    // One upscaled row from two x-interpolated rows (interleaving them into `pairs` when `pair`).
    std::size_t (*weigh_row)(const std::int16_t* r0, const std::int16_t* r1, std::size_t n, bool pair,
                             std::int16_t* pairs, std::int16_t w0, std::int16_t w1, std::uint8_t* out);
    // A mask row scaled across for n pixels (at most 32) whose taps lie within
    // the 16 mask values from `m`: `picks` their two columns each as offsets
    // from m, `fracs` the weight of the second.
    void (*scale_across)(const std::uint8_t* m, const std::uint8_t* picks, const std::uint16_t* fracs, std::size_t n,
                         std::uint16_t* out);
    // Alpha bytes of a run along the person's edge (as detail::shape_alpha), 16 at a time.
    std::size_t (*shape_alpha)(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t frac,
                               std::uint8_t* out, std::size_t n);
    // The whole upscale and blend when the frame is exactly four times the
    // quarter planes both ways (W and H multiples of 4).
    void (*blend_exact)(std::span<std::uint8_t> frame, const AlphaSource& alpha, std::size_t W, std::size_t H,
                        BlurBuffers& b, const media::Nv12Target* nv12);
};

extern const WideLoops avx2_loops;

// The 256-bit loops in use, or null when the 128-bit ones do all.
const WideLoops* wide_loops();

// The vectorised forms of the public calls, their input already checked.
namespace sse2 {
void shape_alpha(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t frac, std::uint8_t* out,
                 std::size_t n);
void blur_background(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                     BlurBuffers& b);
void blur_composite(std::span<std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                    const AlphaSource& alpha, BlurBuffers& b, const media::Nv12Target* nv12);
void composite_rows(std::uint8_t* frame, const std::uint8_t* background, const std::uint8_t* alpha, std::size_t W,
                    std::size_t rows, const media::Nv12Target* nv12);
}  // namespace sse2
#endif

}  // namespace quorvel::background::detail
