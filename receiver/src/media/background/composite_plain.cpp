// The plain per-byte rules of the blur: what the vectorised loops must equal
// byte for byte, and the form the program takes where there are none.
#include <algorithm>

#include "media/background/composite.hpp"
#include "media/background/composite_rules.hpp"

namespace quorvel::background {
namespace {

using detail::bilinear;
using detail::scale_sum;
using detail::size_buffers;

// 4x4 block means of the three planes into blur_y, blur_u and blur_v.
void downscale(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, BlurBuffers& b) {
    // Rounded up, so blocks cut short by the right or bottom edge still get a mean. W = 10 gives
    // qw = 3 but groups = 2: the last two columns form a partial block.
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    const std::size_t groups = W / 4;
    for (std::size_t qy = 0; qy < qh; ++qy) {
        // The sums hold one row of blocks only, so they start again from zero for each qy.
        std::fill(b.down_sums_y.begin(), b.down_sums_y.end(), 0);
        std::fill(b.down_sums_u.begin(), b.down_sums_u.end(), 0);
        std::fill(b.down_sums_v.begin(), b.down_sums_v.end(), 0);
        const std::size_t y_end = std::min(4 * qy + 4, H);
        for (std::size_t y = 4 * qy; y < y_end; ++y) {
            const std::uint8_t* row = &frame[y * 2 * W];
            for (std::size_t g = 0; g < groups; ++g) {
                const std::uint8_t* p = row + 8 * g;
                // Four pixels take eight bytes, Y U Y V twice: luma at the even offsets, U at 1
                // and 5, V at 3 and 7.
                b.down_sums_y[g] += p[0] + p[2] + p[4] + p[6];
                b.down_sums_u[g] += p[1] + p[5];
                b.down_sums_v[g] += p[3] + p[7];
            }
            // The bytes of a partial last block, by their offset from its start.
            for (std::size_t o = 0; 8 * groups + o < 2 * W; ++o) {
                const std::uint8_t v = row[8 * groups + o];
                if (o % 2 == 0)
                    b.down_sums_y[groups] += v;
                else if (o % 4 == 1)
                    b.down_sums_u[groups] += v;
                else
                    b.down_sums_v[groups] += v;
            }
        }
        const std::size_t rows = y_end - 4 * qy;
        for (std::size_t qx = 0; qx < qw; ++qx) {
            const std::size_t cols = std::min<std::size_t>(4, W - 4 * qx);
            // Samples behind each sum. A block 3 columns wide and 4 rows high has 12 luma, 8 U and
            // 4 V, because an odd last column carries a U but no V.
            const std::size_t counts[3] = {cols * rows, (cols + 1) / 2 * rows, cols / 2 * rows};
            const std::uint32_t sums[3] = {b.down_sums_y[qx], b.down_sums_u[qx], b.down_sums_v[qx]};
            std::vector<std::uint8_t>* planes[3] = {&b.blur_y, &b.blur_u, &b.blur_v};
            for (int k = 0; k < 3; ++k) {
                std::uint8_t& out = (*planes[k])[qy * qw + qx];
                const std::size_t n = counts[k];
                // Reached only by V, in a last block one column wide. It repeats the mean to its
                // left, already written because qx ascends, or takes neutral chroma 128 when W is
                // 1.
                if (n == 0)
                    out = qx == 0 ? 128 : (*planes[k])[qy * qw + qx - 1];
                else
                    out = static_cast<std::uint8_t>((sums[k] + n / 2) / n);
            }
        }
    }
}

// A running sum slides along each row, so the cost per sample does not grow with r. Samples beyond
// an end repeat the edge value, which keeps every window at 2r + 1 samples and lets one reciprocal
// serve them all. Needs qw of at least 1.
void box_horizontal(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& scratch, std::size_t qw,
                    std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qw) - 1;
    for (std::size_t y = 0; y < qh; ++y) {
        const std::uint8_t* in = &plane[y * qw];
        std::uint8_t* out = &scratch[y * qw];
        std::uint32_t sum = 0;
        // The window around x = 0. With r = 2 and a long enough row it is 3 * in[0] + in[1] +
        // in[2].
        for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(r); k <= static_cast<std::ptrdiff_t>(r); ++k)
            sum += in[std::clamp<std::ptrdiff_t>(k, 0, last)];
        for (std::ptrdiff_t x = 0; x <= last; ++x) {
            // Written before the sum moves: at this point it covers x - r to x + r, and the next
            // two lines shift it to x + 1.
            out[x] = scale_sum(sum, inv);
            sum += in[std::min<std::ptrdiff_t>(x + r + 1, last)];
            sum -= in[std::max<std::ptrdiff_t>(x - r, 0)];
        }
    }
    // The result goes through scratch because the sliding sum still has to subtract original
    // samples from positions already output.
    std::copy(scratch.begin(), scratch.end(), plane.begin());
}

// The same sliding window turned downwards, with one running sum per column, so that memory is
// read row by row instead of down each column.
void box_vertical(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& scratch,
                  std::vector<std::uint32_t>& sums, std::size_t qw, std::size_t qh, std::uint32_t r,
                  std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
    // The column sums are shared by all planes and passes and still hold the previous call's last
    // windows.
    std::fill(sums.begin(), sums.end(), 0);
    for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(r); k <= static_cast<std::ptrdiff_t>(r); ++k) {
        const std::uint8_t* row = &plane[std::clamp<std::ptrdiff_t>(k, 0, last) * qw];
        for (std::size_t x = 0; x < qw; ++x) sums[x] += row[x];
    }
    for (std::ptrdiff_t y = 0; y <= last; ++y) {
        const std::uint8_t* add = &plane[std::min<std::ptrdiff_t>(y + r + 1, last) * qw];
        const std::uint8_t* sub = &plane[std::max<std::ptrdiff_t>(y - r, 0) * qw];
        std::uint8_t* out = &scratch[y * qw];
        for (std::size_t x = 0; x < qw; ++x) {
            out[x] = scale_sum(sums[x], inv);
            sums[x] += add[x];
            sums[x] -= sub[x];
        }
    }
    std::copy(scratch.begin(), scratch.end(), plane.begin());
}

// Three box passes in a row come close to a Gaussian. Every step rounds to bytes, so the order of
// horizontal and vertical is part of the result that the vector loops must reproduce.
void blur_planes(BlurBuffers& b, std::size_t qw, std::size_t qh, float strength) {
    const std::uint32_t r = blur_radius(strength);
    // For r = 2 this is 65538 / 5 = 13107. A flat area of 100 sums to 500, and (500 * 13107 +
    // 32768) >> 16 gives 100 again.
    const std::uint32_t inv = detail::box_reciprocal(r);
    for (auto* plane : {&b.blur_y, &b.blur_u, &b.blur_v})
        for (int pass = 0; pass < 3; ++pass) {
            box_horizontal(*plane, b.blur_scratch, qw, qh, r, inv);
            box_vertical(*plane, b.blur_scratch, b.column_sums, qw, qh, r, inv);
        }
}

// The vertical half of the upscale, left unrounded: the weights add up to 256, so a value is at
// most 255 * 256 = 65280 and fits 16 bits.
void fill_up_row(const std::vector<std::uint8_t>& plane, std::vector<std::uint16_t>& row, std::size_t qw,
                 const Tap& ty) {
    const std::uint8_t* r0 = &plane[ty.i0 * qw];
    const std::uint8_t* r1 = &plane[ty.i1 * qw];
    for (std::size_t x = 0; x < qw; ++x)
        row[x] = static_cast<std::uint16_t>(r0[x] * (256 - ty.frac) + r1[x] * ty.frac);
}

void upscale(BlurBuffers& b, std::size_t W, std::size_t H) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    b.x_taps = build_taps(qw, W);
    b.y_taps = build_taps(qh, H);
    b.blurred.assign(W * H * 2, 0);
    for (std::size_t y = 0; y < H; ++y) {
        // Rounding happens once, in bilinear. Rows of 10 and 20 with frac 64 give 10 * 192 + 20 *
        // 64 = 3200, which is 12.5 and comes out as 13.
        const Tap& ty = b.y_taps[y];
        fill_up_row(b.blur_y, b.up_rows_y, qw, ty);
        fill_up_row(b.blur_u, b.up_rows_u, qw, ty);
        fill_up_row(b.blur_v, b.up_rows_v, qw, ty);
        std::uint8_t* out = &b.blurred[y * 2 * W];
        auto sample = [&](const std::vector<std::uint16_t>& row, std::size_t x) {
            const Tap& t = b.x_taps[x];
            return static_cast<std::uint8_t>(bilinear(row[t.i0], row[t.i1], t.frac));
        };
        std::size_t x = 0;
        // U is sampled at the pair's even pixel and V at its odd one, each with that pixel's own
        // tap.
        for (; x + 1 < W; x += 2) {
            out[2 * x] = sample(b.up_rows_y, x);
            out[2 * x + 1] = sample(b.up_rows_u, x);
            out[2 * x + 2] = sample(b.up_rows_y, x + 1);
            out[2 * x + 3] = sample(b.up_rows_v, x + 1);
        }
        // An odd width ends in a lone pixel with Y and U only; a V here would land beyond the
        // row's 2 * W bytes.
        if (x < W) {
            out[2 * x] = sample(b.up_rows_y, x);
            out[2 * x + 1] = sample(b.up_rows_u, x);
        }
    }
}

}  // namespace

namespace reference {

void upsample_mask(std::span<const std::uint8_t> mask, std::size_t mask_w, std::size_t mask_h,
                   std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height) {
    // Filled before the checks, so an unusable mask leaves every pixel at 255, which keeps the
    // frame and hides the background.
    alpha.assign(width * height, 255);
    if (mask_w == 0 || mask_h == 0 || mask.size() < mask_w * mask_h || width == 0) return;
    const std::vector<Tap> x_taps = build_taps(mask_w, width);
    const std::vector<Tap> y_taps = build_taps(mask_h, height);
    std::vector<std::uint32_t> row(mask_w);
    const std::size_t rows = std::min(alpha.size() / width, height);
    for (std::size_t y = 0; y < rows; ++y) {
        const Tap& ty = y_taps[y];
        const std::uint8_t* r0 = &mask[ty.i0 * mask_w];
        const std::uint8_t* r1 = &mask[ty.i1 * mask_w];
        for (std::size_t x = 0; x < mask_w; ++x) row[x] = r0[x] * (256 - ty.frac) + r1[x] * ty.frac;
        std::uint8_t* out = &alpha[y * width];
        for (std::size_t x = 0; x < width; ++x) {
            const Tap& tx = x_taps[x];
            // The interpolated value is at most (65280 * 256 + 32768) >> 16 = 255, so the index
            // stays within a byte.
            out[x] = SMOOTHSTEP_TABLE[bilinear(row[tx.i0], row[tx.i1], tx.frac)];
        }
    }
}

void blur_background(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                     BlurBuffers& b) {
    if (W == 0 || H == 0 || frame.size() < W * H * 2) {
        b.blurred.clear();  // too short to be a background: the composite leaves the frame alone
        return;
    }
    // Must come first: the steps below index the planes and sums without checking their sizes.
    size_buffers(b, W, H);
    downscale(frame, W, H, b);
    blur_planes(b, (W + 3) / 4, (H + 3) / 4, strength);
    upscale(b, W, H);
}

void composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t W, std::size_t H) {
    const std::size_t n = W * H;
    // The empty background left by blur_background for a short frame fails the last test, so the
    // frame stays as it was. Ruling out n == 0 also keeps the divisions by W below valid.
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n || background.size() < 2 * n) return;
    const std::size_t rows = std::min({frame.size() / (2 * W), background.size() / (2 * W), alpha.size() / W, H});
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* f = &frame[y * 2 * W];
        const std::uint8_t* b = &background[y * 2 * W];
        const std::uint8_t* a = &alpha[y * W];
        // Starting at 0 puts the whole row through the per-pixel rule that the vector loops use
        // only for their leftover pixels. The result overwrites the frame.
        detail::composite_pixels(f, b, a, 0, W);
    }
}

}  // namespace reference

}  // namespace quorvel::background
