#include "media/background/composite.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <atomic>

#include "core/invariant.hpp"

namespace quorvel::background {
namespace {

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

// The bilinear rule: a row value (8.8 weighted, up to 255 x 256) times 8.8 weights, rounded.
inline std::uint32_t bilinear(std::uint32_t left, std::uint32_t right, std::uint32_t frac) {
    return (left * (256 - frac) + right * frac + 32768) >> 16;
}

std::uint8_t round_to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// The plain rule for the pixels of one row from `x` on: each luma sample by
// its own alpha, the shared chroma by the mean of the pair's alphas.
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

struct Plane {
    std::vector<std::uint8_t>* data;
    std::vector<std::uint32_t>* down_sums;
    std::vector<std::uint16_t>* up_rows;
};

}  // namespace

const std::array<std::uint8_t, 256> SMOOTHSTEP_TABLE = make_smoothstep_table();

std::uint32_t blur_radius(float strength) {
    if (std::isnan(strength)) return 1;
    return static_cast<std::uint32_t>(std::lround(10.0f * std::clamp(strength, 0.0f, 1.0f) + 1.0f));
}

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

namespace {

// 4x4 block means of the three planes into blur_y, blur_u and blur_v.
void downscale(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, BlurBuffers& b) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    const std::size_t groups = W / 4;
    for (std::size_t qy = 0; qy < qh; ++qy) {
        std::fill(b.down_sums_y.begin(), b.down_sums_y.end(), 0);
        std::fill(b.down_sums_u.begin(), b.down_sums_u.end(), 0);
        std::fill(b.down_sums_v.begin(), b.down_sums_v.end(), 0);
        const std::size_t y_end = std::min(4 * qy + 4, H);
        for (std::size_t y = 4 * qy; y < y_end; ++y) {
            const std::uint8_t* row = &frame[y * 2 * W];
            for (std::size_t g = 0; g < groups; ++g) {
                const std::uint8_t* p = row + 8 * g;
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
            const std::size_t counts[3] = {cols * rows, (cols + 1) / 2 * rows, cols / 2 * rows};
            const std::uint32_t sums[3] = {b.down_sums_y[qx], b.down_sums_u[qx], b.down_sums_v[qx]};
            std::vector<std::uint8_t>* planes[3] = {&b.blur_y, &b.blur_u, &b.blur_v};
            for (int k = 0; k < 3; ++k) {
                std::uint8_t& out = (*planes[k])[qy * qw + qx];
                const std::size_t n = counts[k];
                if (n == 0)
                    out = qx == 0 ? 128 : (*planes[k])[qy * qw + qx - 1];
                else
                    out = static_cast<std::uint8_t>((sums[k] + n / 2) / n);
            }
        }
    }
}

void box_horizontal(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& scratch, std::size_t qw,
                    std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qw) - 1;
    for (std::size_t y = 0; y < qh; ++y) {
        const std::uint8_t* in = &plane[y * qw];
        std::uint8_t* out = &scratch[y * qw];
        std::uint32_t sum = 0;
        for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(r); k <= static_cast<std::ptrdiff_t>(r); ++k)
            sum += in[std::clamp<std::ptrdiff_t>(k, 0, last)];
        for (std::ptrdiff_t x = 0; x <= last; ++x) {
            out[x] = static_cast<std::uint8_t>((sum * inv + 32768) >> 16);
            sum += in[std::min<std::ptrdiff_t>(x + r + 1, last)];
            sum -= in[std::max<std::ptrdiff_t>(x - r, 0)];
        }
    }
    std::copy(scratch.begin(), scratch.end(), plane.begin());
}

void box_vertical(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& scratch,
                  std::vector<std::uint32_t>& sums, std::size_t qw, std::size_t qh, std::uint32_t r,
                  std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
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
            out[x] = static_cast<std::uint8_t>((sums[x] * inv + 32768) >> 16);
            sums[x] += add[x];
            sums[x] -= sub[x];
        }
    }
    std::copy(scratch.begin(), scratch.end(), plane.begin());
}

// Sizes every buffer for a W x H frame (no allocation when the size is unchanged).
void size_buffers(BlurBuffers& b, std::size_t W, std::size_t H) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    for (auto* plane : {&b.blur_y, &b.blur_u, &b.blur_v}) plane->assign(qw * qh, 0);
    b.blur_scratch.resize(qw * qh);
    b.column_sums.resize(qw);
    for (auto* sums : {&b.down_sums_y, &b.down_sums_u, &b.down_sums_v}) sums->assign(qw, 0);
    for (auto* rows : {&b.up_rows_y, &b.up_rows_u, &b.up_rows_v}) rows->resize(qw);
}

void blur_planes(BlurBuffers& b, std::size_t qw, std::size_t qh, float strength) {
    const std::uint32_t r = blur_radius(strength);
    const std::uint32_t inv = (65536 + r) / (2 * r + 1);
    for (auto* plane : {&b.blur_y, &b.blur_u, &b.blur_v})
        for (int pass = 0; pass < 3; ++pass) {
            box_horizontal(*plane, b.blur_scratch, qw, qh, r, inv);
            box_vertical(*plane, b.blur_scratch, b.column_sums, qw, qh, r, inv);
        }
}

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
        for (; x + 1 < W; x += 2) {
            out[2 * x] = sample(b.up_rows_y, x);
            out[2 * x + 1] = sample(b.up_rows_u, x);
            out[2 * x + 2] = sample(b.up_rows_y, x + 1);
            out[2 * x + 3] = sample(b.up_rows_v, x + 1);
        }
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
    size_buffers(b, W, H);
    downscale(frame, W, H, b);
    blur_planes(b, (W + 3) / 4, (H + 3) / 4, strength);
    upscale(b, W, H);
}

void composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t W, std::size_t H) {
    const std::size_t n = W * H;
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n || background.size() < 2 * n) return;
    const std::size_t rows = std::min({frame.size() / (2 * W), background.size() / (2 * W), alpha.size() / W, H});
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* f = &frame[y * 2 * W];
        const std::uint8_t* b = &background[y * 2 * W];
        const std::uint8_t* a = &alpha[y * W];
        composite_pixels(f, b, a, 0, W);
    }
}

}  // namespace reference

#if defined(__SSE2__)
namespace {

std::atomic<bool> avx2_selected{__builtin_cpu_supports("avx2") != 0};
bool use_avx2() { return avx2_selected.load(std::memory_order_relaxed); }

// mix() on eight 16-bit lanes: t = f a + b (255 - a); (t + 128 + (t + 128) / 256) / 256.
inline __m128i mix16(__m128i f, __m128i b, __m128i a) {
    const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(f, a),
                                                  _mm_mullo_epi16(b, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                                    _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Per-byte alphas of four pairs (a0 ac a1 ac for Y0 U Y1 V) from eight alpha bytes, as 16-bit lanes.
inline void pair_alphas(const std::uint8_t* a, __m128i& lo, __m128i& hi) {
    const __m128i a8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i even = _mm_and_si128(a8, _mm_set1_epi16(0x00FF));
    const __m128i odd = _mm_srli_epi16(a8, 8);
    const __m128i chroma = _mm_avg_epu16(even, odd);
    const __m128i ec = _mm_unpacklo_epi16(even, chroma);
    const __m128i oc = _mm_unpacklo_epi16(odd, chroma);
    lo = _mm_unpacklo_epi32(ec, oc);
    hi = _mm_unpackhi_epi32(ec, oc);
}

// mix() of 32 bytes at once through one multiply-add of (f, b) byte pairs.
// Moved to signed bytes, a (f - 128) + (255 - a) (b - 128) = t - 32640 fits
// 16 bits; adding 32768 (wrapping) gives x = t + 128, and the high half of
// x times 257 equals (x + x / 256) / 256 for every 16-bit x.
__attribute__((target("avx2"), always_inline)) inline __m256i mix32_avx2(__m256i f, __m256i b, __m256i a) {
    const __m256i sign = _mm256_set1_epi8(-128);
    const __m256i fs = _mm256_xor_si256(f, sign), bs = _mm256_xor_si256(b, sign);
    const __m256i rest = _mm256_xor_si256(a, _mm256_set1_epi8(-1));
    const __m256i bias = _mm256_set1_epi16(-32768), k257 = _mm256_set1_epi16(257);
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, rest), _mm256_unpacklo_epi8(fs, bs));
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, rest), _mm256_unpackhi_epi8(fs, bs));
    return _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(lo, bias), k257),
                               _mm256_mulhi_epu16(_mm256_add_epi16(hi, bias), k257));
}

// Thirty-two pixels at a time; returns how many pixels of the row it did.
__attribute__((target("avx2"))) std::size_t composite_row_avx2(std::uint8_t* f, const std::uint8_t* b,
                                                                const std::uint8_t* a, std::size_t W) {
    const __m256i all = _mm256_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 32 <= W; x += 32) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        // Most of a mask is all person (the frame stays) or all background (the background replaces it).
        if (_mm256_testc_si256(raw, all)) continue;
        if (_mm256_testz_si256(raw, raw)) {
            std::memcpy(f + 2 * x, b + 2 * x, 64);
            continue;
        }
        // Quarters reordered so that the in-lane unpacks give pixels x to x + 15, then the next sixteen.
        const __m256i a8 = _mm256_permute4x64_epi64(raw, 0xD8);
        const __m256i chroma = _mm256_avg_epu8(a8, _mm256_or_si256(_mm256_srli_epi16(a8, 8), _mm256_slli_epi16(a8, 8)));
        // Byte alphas a0 ac a1 ac of the pairs, matching Y0 U Y1 V.
        const __m256i alphas[2] = {_mm256_unpacklo_epi8(a8, chroma), _mm256_unpackhi_epi8(a8, chroma)};
        for (int k = 0; k < 2; ++k) {
            std::uint8_t* at = f + 2 * x + 32 * k;
            const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * x + 32 * k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), mix32_avx2(fv, bv, alphas[k]));
        }
    }
    return x;
}

void composite_rows(std::uint8_t* frame, const std::uint8_t* background, const std::uint8_t* alpha, std::size_t W,
                    std::size_t rows) {
    const __m128i zero = _mm_setzero_si128();
    const bool wide = use_avx2();
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* f = frame + y * 2 * W;
        const std::uint8_t* b = background + y * 2 * W;
        const std::uint8_t* a = alpha + y * W;
        std::size_t x = wide ? composite_row_avx2(f, b, a, W) : 0;
        for (; x + 8 <= W; x += 8) {
            __m128i alo, ahi;
            pair_alphas(a + x, alo, ahi);
            const __m128i f16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 2 * x));
            const __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
            const __m128i lo = mix16(_mm_unpacklo_epi8(f16, zero), _mm_unpacklo_epi8(b16, zero), alo);
            const __m128i hi = mix16(_mm_unpackhi_epi8(f16, zero), _mm_unpackhi_epi8(b16, zero), ahi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 2 * x), _mm_packus_epi16(lo, hi));
        }
        composite_pixels(f, b, a, x, W);
    }
}

// The block mean of one 4x4 block of one plane (0 Y, 1 U, 2 V) by the plain
// rule, for the blocks at the right and bottom edges.
std::uint8_t block_mean(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, std::size_t qx,
                        std::size_t qy, int plane, std::uint8_t left) {
    const std::size_t y_end = std::min(4 * qy + 4, H), rows = y_end - 4 * qy;
    const std::size_t cols = std::min<std::size_t>(4, W - 4 * qx);
    const std::size_t n = plane == 0 ? cols * rows : plane == 1 ? (cols + 1) / 2 * rows : cols / 2 * rows;
    if (n == 0) return left;
    std::uint32_t sum = 0;
    for (std::size_t y = 4 * qy; y < y_end; ++y)
        for (std::size_t o = 0; o < 8 && 8 * qx + o < 2 * W; ++o) {
            const int kind = o % 2 == 0 ? 0 : o % 4 == 1 ? 1 : 2;
            if (kind == plane) sum += frame[y * 2 * W + 8 * qx + o];
        }
    return static_cast<std::uint8_t>((sum + n / 2) / n);
}

// The block means of one block row of four whole rows, four blocks (32
// bytes a row) at a time, each block in one 64-bit lane. The frame is usually
// cold here (the decoder wrote it long ago), so the four rows of the next
// block row (`next`, when there is one) are fetched a block row ahead.
// Returns the blocks it did.
__attribute__((target("avx2"))) std::size_t downscale_row_avx2(const std::uint8_t* row, const std::uint8_t* next,
                                                                std::size_t stride, std::size_t blocks, std::uint8_t* y,
                                                                std::uint8_t* u, std::uint8_t* v) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF), ones = _mm256_set1_epi16(1);
    // The low bytes of the four lanes' means, gathered per plane: Y from the
    // luma sums, U and V from the chroma sums.
    const __m256i gather_y = _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gather_uv = _mm256_setr_epi8(-1, -1, 0, 8, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8,
                                               2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    std::size_t done = 0;
    for (; done + 4 <= blocks; done += 4) {
        if (next != nullptr && done % 8 == 0)
            for (std::size_t r = 0; r < 4; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(next + r * stride + 8 * done), _MM_HINT_T0);
        // The four rows summed first in 16-bit lanes (at most 4 x 255): luma
        // from the even bytes, chroma (U V U V in each block) from the odd ones.
        __m256i luma = _mm256_setzero_si256(), chroma = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (std::size_t r = 0; r < 4; ++r) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + r * stride + 8 * done));
            luma = _mm256_add_epi16(luma, _mm256_and_si256(x, low_bytes));
            chroma = _mm256_add_epi16(chroma, _mm256_srli_epi16(x, 8));
        }
        // Each block's 16 luma samples in its low 32 bits, its 8 U and 8 V in its two low 16-bit lanes.
        const __m256i pairs = _mm256_madd_epi16(luma, ones);
        const __m256i sy = _mm256_add_epi32(pairs, _mm256_srli_epi64(pairs, 32));
        const __m256i suv = _mm256_add_epi16(chroma, _mm256_srli_epi64(chroma, 32));
        // Rounded means, each below 256.
        const __m256i my = _mm256_srli_epi32(_mm256_add_epi32(sy, _mm256_set1_epi32(8)), 4);
        const __m256i muv = _mm256_srli_epi16(_mm256_add_epi16(suv, _mm256_set1_epi16(4)), 3);
        const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(my, gather_y), _mm256_shuffle_epi8(muv, gather_uv));
        const auto lo = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(g)));
        const auto hi = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(g, 1)));
        const auto lo2 = static_cast<std::uint32_t>(_mm_extract_epi16(_mm256_castsi256_si128(g), 2));
        const auto hi2 = static_cast<std::uint32_t>(_mm_extract_epi16(_mm256_extracti128_si256(g, 1), 2));
        const std::uint32_t ys = (lo & 0xFFFF) | (hi & 0xFFFF) << 16;
        const std::uint32_t us = (lo >> 16) | (hi >> 16) << 16;
        const std::uint32_t vs = lo2 | hi2 << 16;
        std::memcpy(y + done, &ys, 4);
        std::memcpy(u + done, &us, 4);
        std::memcpy(v + done, &vs, 4);
    }
    return done;
}

void downscale_fast(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, BlurBuffers& b) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4;
    const std::size_t pairs = (W / 4) / 2;  // whole blocks, two per 16 bytes
    const __m128i y_mask = _mm_set1_epi16(0x00FF);
    const __m128i u_mask = _mm_set1_epi64x(0x0000FF000000FF00LL);
    const __m128i v_mask = _mm_set1_epi64x(static_cast<long long>(0xFF000000FF000000ULL));
    const __m128i zero = _mm_setzero_si128();
    std::uint8_t* planes[3] = {b.blur_y.data(), b.blur_u.data(), b.blur_v.data()};
    for (std::size_t qy = 0; qy < qh; ++qy) {
        std::size_t done = 0;
        if (4 * qy + 4 <= H) {
            const std::uint8_t* row = &frame[4 * qy * 2 * W];
            const std::uint8_t* next = 4 * qy + 8 <= H ? row + 4 * 2 * W : nullptr;
            const std::size_t wide =
                use_avx2() ? downscale_row_avx2(row, next, 2 * W, 2 * pairs, planes[0] + qy * qw, planes[1] + qy * qw,
                                                planes[2] + qy * qw)
                           : 0;
            for (std::size_t k = wide / 2; k < pairs; ++k) {
                __m128i sy = zero, su = zero, sv = zero;
                for (std::size_t r = 0; r < 4; ++r) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + r * 2 * W + 16 * k));
                    sy = _mm_add_epi64(sy, _mm_sad_epu8(_mm_and_si128(v, y_mask), zero));
                    su = _mm_add_epi64(su, _mm_sad_epu8(_mm_and_si128(v, u_mask), zero));
                    sv = _mm_add_epi64(sv, _mm_sad_epu8(_mm_and_si128(v, v_mask), zero));
                }
                // Rounded means of 16 luma and 8 chroma samples, both blocks at once.
                sy = _mm_srli_epi64(_mm_add_epi64(sy, _mm_set1_epi64x(8)), 4);
                su = _mm_srli_epi64(_mm_add_epi64(su, _mm_set1_epi64x(4)), 3);
                sv = _mm_srli_epi64(_mm_add_epi64(sv, _mm_set1_epi64x(4)), 3);
                const std::size_t at = qy * qw + 2 * k;
                planes[0][at] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(sy));
                planes[0][at + 1] = static_cast<std::uint8_t>(_mm_extract_epi16(sy, 4));
                planes[1][at] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(su));
                planes[1][at + 1] = static_cast<std::uint8_t>(_mm_extract_epi16(su, 4));
                planes[2][at] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(sv));
                planes[2][at + 1] = static_cast<std::uint8_t>(_mm_extract_epi16(sv, 4));
            }
            done = 2 * pairs;
        }
        for (std::size_t qx = done; qx < qw; ++qx)
            for (int p = 0; p < 3; ++p) {
                const std::uint8_t left = qx == 0 ? 128 : planes[p][qy * qw + qx - 1];
                planes[p][qy * qw + qx] = block_mean(frame, W, H, qx, qy, p, left);
            }
    }
}

// (sum x inv + 32768) >> 16 on eight 16-bit lanes: the high half of the
// product plus the rounding carried out of its low half.
inline __m128i scale_sums(__m128i sums, __m128i inv) {
    return _mm_add_epi16(_mm_mulhi_epu16(sums, inv), _mm_srli_epi16(_mm_mullo_epi16(sums, inv), 15));
}

inline std::uint8_t scale_sum(std::uint32_t sum, std::uint32_t inv) {
    return static_cast<std::uint8_t>((sum * inv + 32768) >> 16);
}

// One edge-extended row's prefix sums sixteen at a time (each 128-bit half
// summed by shifted adds, then the low half's total carried into the high
// half and the running total into both), and its windows sixteen at a time.
// Fills all of C; returns the outputs it did.
__attribute__((target("avx2"))) std::size_t box_row_avx2(const std::uint8_t* e, std::size_t ext, std::uint16_t* C,
                                                         std::uint8_t* out, std::size_t qw, std::uint32_t r,
                                                         std::uint32_t inv) {
    C[0] = 0;
    __m256i carry = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 16 <= ext; k += 16) {
        __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k)));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        // Each half's total in all its lanes; the low half's goes into the high half.
        __m256i totals = _mm256_shufflehi_epi16(v, 0xFF);
        totals = _mm256_unpackhi_epi64(totals, totals);
        v = _mm256_add_epi16(v, _mm256_permute2x128_si256(totals, totals, 0x08));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(C + k + 1), _mm256_add_epi16(v, carry));
        // The block's own total goes into the carry, so that the chain from block to block is one add.
        __m256i last = _mm256_shufflehi_epi16(v, 0xFF);
        last = _mm256_unpackhi_epi64(last, last);
        carry = _mm256_add_epi16(carry, _mm256_permute2x128_si256(last, last, 0x11));
    }
    for (; k < ext; ++k) C[k + 1] = static_cast<std::uint16_t>(C[k] + e[k]);
    const __m256i vinv = _mm256_set1_epi16(static_cast<short>(inv));
    std::size_t x = 0;
    for (; x + 16 <= qw; x += 16) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(C + x));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(C + x + 2 * r + 1));
        const __m256i sums = _mm256_sub_epi16(hi, lo);
        const __m256i v =
            _mm256_add_epi16(_mm256_mulhi_epu16(sums, vinv), _mm256_srli_epi16(_mm256_mullo_epi16(sums, vinv), 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    return x;
}

// The horizontal box pass through prefix sums of the edge-extended row: the
// window at x is C[x + 2r + 1] - C[x]. Sums are at most 23 x 255, so 16-bit
// wrap-around arithmetic gives them exactly.
void box_horizontal_fast(BlurBuffers& b, const std::uint8_t* plane, std::uint8_t* target, std::size_t qw,
                         std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const std::size_t ext = qw + 2 * r + 1;
    b.row_sums.resize(ext + 1);
    b.row_ext.resize(ext);
    std::uint16_t* C = b.row_sums.data();
    const __m128i vinv = _mm_set1_epi16(static_cast<short>(inv));
    for (std::size_t y = 0; y < qh; ++y) {
        const std::uint8_t* in = &plane[y * qw];
        std::uint8_t* out = &target[y * qw];
        std::uint8_t* e = b.row_ext.data();
        std::fill_n(e, r, in[0]);
        std::copy_n(in, qw, e + r);
        std::fill_n(e + r + qw, r + 1, in[qw - 1]);
        std::size_t x = 0;
        if (use_avx2()) {
            x = box_row_avx2(e, ext, C, out, qw, r, inv);
        } else {
            // Prefix sums eight at a time: shifted adds within the vector, then the carry in.
            C[0] = 0;
            __m128i carry = _mm_setzero_si128();
            std::size_t k = 0;
            for (; k + 8 <= ext; k += 8) {
                __m128i v =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + k)), _mm_setzero_si128());
                v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
                v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
                v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
                v = _mm_add_epi16(v, carry);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(C + k + 1), v);
                const __m128i top = _mm_shufflehi_epi16(v, 0xFF);
                carry = _mm_unpackhi_epi64(top, top);
            }
            for (; k < ext; ++k) C[k + 1] = static_cast<std::uint16_t>(C[k] + e[k]);
        }
        for (; x + 8 <= qw; x += 8) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + x));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + x + 2 * r + 1));
            const __m128i v = scale_sums(_mm_sub_epi16(hi, lo), vinv);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
        }
        for (; x < qw; ++x) out[x] = scale_sum(static_cast<std::uint16_t>(C[x + 2 * r + 1] - C[x]), inv);
    }
}

// The vertical pass sixteen columns at a time down the whole plane, their
// running sums held in one register; returns the columns it did.
__attribute__((target("avx2"))) std::size_t box_vertical_avx2(const std::uint8_t* plane, std::uint8_t* target,
                                                               std::size_t qw, std::size_t qh, std::uint32_t r,
                                                               std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
    const auto radius = static_cast<std::ptrdiff_t>(r);
    const __m256i vinv = _mm256_set1_epi16(static_cast<short>(inv));
    std::size_t x = 0;
    for (; x + 16 <= qw; x += 16) {
        const std::uint8_t* column = plane + x;
        __m256i s = _mm256_setzero_si256();
        for (std::ptrdiff_t k = -radius; k <= radius; ++k)
            s = _mm256_add_epi16(s, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                        column + std::clamp<std::ptrdiff_t>(k, 0, last) * qw))));
        for (std::ptrdiff_t y = 0; y <= last; ++y) {
            const __m256i v =
                _mm256_add_epi16(_mm256_mulhi_epu16(s, vinv), _mm256_srli_epi16(_mm256_mullo_epi16(s, vinv), 15));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + y * qw + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
            const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(
                reinterpret_cast<const __m128i*>(column + std::min<std::ptrdiff_t>(y + radius + 1, last) * qw)));
            const __m256i d = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + std::max<std::ptrdiff_t>(y - radius, 0) * qw)));
            s = _mm256_sub_epi16(_mm256_add_epi16(s, a), d);
        }
    }
    return x;
}

void box_vertical_fast(BlurBuffers& b, const std::uint8_t* plane, std::uint8_t* target, std::size_t qw,
                       std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
    // The columns the 256-bit strips leave, row by row.
    const std::size_t x0 = use_avx2() ? box_vertical_avx2(plane, target, qw, qh, r, inv) : 0;
    b.row_sums.assign(qw, 0);
    std::uint16_t* sums = b.row_sums.data();
    for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(r); k <= static_cast<std::ptrdiff_t>(r); ++k) {
        const std::uint8_t* row = &plane[std::clamp<std::ptrdiff_t>(k, 0, last) * qw];
        for (std::size_t x = x0; x < qw; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + row[x]);
    }
    const __m128i vinv = _mm_set1_epi16(static_cast<short>(inv));
    const __m128i zero = _mm_setzero_si128();
    for (std::ptrdiff_t y = 0; y <= last; ++y) {
        const std::uint8_t* add = &plane[std::min<std::ptrdiff_t>(y + r + 1, last) * qw];
        const std::uint8_t* sub = &plane[std::max<std::ptrdiff_t>(y - r, 0) * qw];
        std::uint8_t* out = &target[y * qw];
        std::size_t x = x0;
        for (; x + 8 <= qw; x += 8) {
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
            const __m128i v = scale_sums(s, vinv);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(add + x)), zero);
            const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sub + x)), zero);
            s = _mm_sub_epi16(_mm_add_epi16(s, a), d);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), s);
        }
        for (; x < qw; ++x) {
            out[x] = scale_sum(sums[x], inv);
            sums[x] = static_cast<std::uint16_t>(sums[x] + add[x] - sub[x]);
        }
    }
}

void blur_planes_fast(BlurBuffers& b, std::size_t qw, std::size_t qh, float strength) {
    const std::uint32_t r = blur_radius(strength);
    const std::uint32_t inv = (65536 + r) / (2 * r + 1);
    for (auto* plane : {&b.blur_y, &b.blur_u, &b.blur_v})
        for (int pass = 0; pass < 3; ++pass) {
            // Each pass writes the other buffer, so the vertical pass puts its result back in the plane.
            box_horizontal_fast(b, plane->data(), b.blur_scratch.data(), qw, qh, r, inv);
            box_vertical_fast(b, b.blur_scratch.data(), plane->data(), qw, qh, r, inv);
        }
}

// The vertical step of a bilinear upscale: output row y weighs the rows
// i0 and i1 of its tap. `hrows` hold x-interpolated values minus 32768 (n per
// row); rows sharing a tap pair reuse one interleaved copy of the pair.
// Sixteen weighed values from the interleaved pairs at `p`, in order.
__attribute__((target("avx2"), always_inline)) inline __m256i weigh16_avx2(const std::int16_t* p, __m256i weights,
                                                                          __m256i bias) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i ma = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, weights), bias), 16);
    const __m256i mb = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(b, weights), bias), 16);
    return _mm256_packs_epi32(ma, mb);
}

// Weighs output row pairs for 16 values at a time, with the pair layout of
// the 256-bit unpacks (each 128-bit half interleaves its own eight values).
__attribute__((target("avx2"))) std::size_t weigh_row_avx2(const std::int16_t* r0, const std::int16_t* r1,
                                                            std::size_t n, bool pair, std::int16_t* pairs,
                                                            std::int16_t w0, std::int16_t w1, std::uint8_t* out) {
    const std::size_t whole = n / 32 * 32;
    if (pair)
        for (std::size_t i = 0; i < whole; i += 16) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * i), _mm256_unpacklo_epi16(v0, v1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * i + 16), _mm256_unpackhi_epi16(v0, v1));
        }
    const __m256i weights =
        _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) | static_cast<std::uint16_t>(w0)));
    const __m256i bias = _mm256_set1_epi32(32768 * 256 + 32768);
    for (std::size_t i = 0; i < whole; i += 32) {
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(weigh16_avx2(pairs + 2 * i, weights, bias), weigh16_avx2(pairs + 2 * i + 32, weights, bias)),
            0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    return whole;
}

// The vertical step of a bilinear upscale: output row y weighs the rows
// i0 and i1 of its tap. `hrows` hold x-interpolated values minus 32768 (n per
// row); rows sharing a tap pair reuse one interleaved copy of the pair.
// Rows are weighed one at a time, so that a caller can use each output row
// while it is still in the cache.
class RowWeigher {
public:
    RowWeigher(const std::int16_t* hrows, std::size_t n, std::vector<std::int16_t>& pairs)
        : hrows_(hrows), n_(n), pairs_(pairs), wide_(use_avx2()) {
        pairs_.resize(2 * n);
    }
    void weigh(const Tap& ty, std::uint8_t* out);

private:
    const std::int16_t* hrows_;
    std::size_t n_;
    std::vector<std::int16_t>& pairs_;
    bool wide_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> paired_;
};

void RowWeigher::weigh(const Tap& ty, std::uint8_t* out) {
    const std::size_t n = n_;
    std::vector<std::int16_t>& pairs = pairs_;
    // madd gives sum (h - 32768) w over the two rows; adding 32768 x 256 undoes the bias.
    const __m128i bias = _mm_set1_epi32(32768 * 256 + 32768);
    {
        const std::int16_t* r0 = &hrows_[ty.i0 * n];
        const std::int16_t* r1 = &hrows_[ty.i1 * n];
        const bool new_pair = paired_ != std::pair{ty.i0, ty.i1};
        paired_ = std::pair{ty.i0, ty.i1};
        const auto w0 = static_cast<std::int16_t>(256 - ty.frac), w1 = static_cast<std::int16_t>(ty.frac);
        const bool wide = wide_;
        std::size_t i = wide ? weigh_row_avx2(r0, r1, n, new_pair, pairs.data(), w0, w1, out) : 0;
        const std::size_t start = i;
        if (new_pair)
            for (std::size_t k = start; k + 8 <= n; k += 8) {
                const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
                const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&pairs[2 * k]), _mm_unpacklo_epi16(v0, v1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&pairs[2 * k + 8]), _mm_unpackhi_epi16(v0, v1));
            }
        const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) |
                                                                         static_cast<std::uint16_t>(w0)));
        const std::int16_t* p = pairs.data();
        auto four = [&](std::size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(v, weights), bias), 16);
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i lo = _mm_packs_epi32(four(2 * i), four(2 * i + 8));
            const __m128i hi = _mm_packs_epi32(four(2 * i + 16), four(2 * i + 24));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
        }
        for (; i < n; ++i) {
            const std::int32_t v = (r0[i] * w0 + r1[i] * w1) + 32768 * 256 + 32768;
            out[i] = static_cast<std::uint8_t>(v >> 16);
        }
    }
}

void weigh_rows(const std::int16_t* hrows, std::size_t n, const std::vector<Tap>& y_taps, std::uint8_t* out_rows,
                std::vector<std::int16_t>& pairs) {
    RowWeigher weigher(hrows, n, pairs);
    for (std::size_t y = 0; y < y_taps.size(); ++y) weigher.weigh(y_taps[y], out_rows + y * n);
}

// The upscale, horizontal step first: every quarter row becomes a row of 2W
// x-interpolated values in YUY2 order (each at most 255 x 256, stored minus
// 32768 so that they fit signed 16-bit lanes). The vertical step then weighs
// two such rows per output row. Both orders sum the same exact products
// before the one rounding, so the bytes equal the row-first rule.
// When the frame is exactly four times the quarter planes wide, pixels 4m + 2
// to 4m + 5 all interpolate between samples m and m + 1 with the weights 32,
// 96, 160 and 224, so the eight values Y U Y V Y U Y V of those pixels are one
// vector. Fills the row from pixel 2 on, as far as whole groups of eight
// samples reach, after the first two pixels (which copy sample 0); returns the
// first pixel it left to the general loop, which starts over from 0 if it did none.
std::size_t quarter_row_exact(const std::uint8_t* py, const std::uint8_t* pu, const std::uint8_t* pv, std::size_t qw,
                              std::int16_t* out) {
    if (qw < 9) return 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_setr_epi16(224, 224, 160, 160, 96, 96, 32, 32);
    const __m128i w1 = _mm_setr_epi16(32, 32, 96, 96, 160, 160, 224, 224);
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    // Y U Y V of eight samples starting at `at`, each group of four repeated once, as 16-bit lanes.
    auto groups = [&](std::size_t at, __m128i g[8]) {
        const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(py + at));
        const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + at));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + at));
        const __m128i yu = _mm_unpacklo_epi8(y, u), yv = _mm_unpacklo_epi8(y, v);
        const __m128i quads[2] = {_mm_unpacklo_epi16(yu, yv), _mm_unpackhi_epi16(yu, yv)};
        for (int k = 0; k < 2; ++k) {
            const __m128i lo = _mm_unpacklo_epi32(quads[k], quads[k]), hi = _mm_unpackhi_epi32(quads[k], quads[k]);
            g[4 * k] = _mm_unpacklo_epi8(lo, zero);
            g[4 * k + 1] = _mm_unpackhi_epi8(lo, zero);
            g[4 * k + 2] = _mm_unpacklo_epi8(hi, zero);
            g[4 * k + 3] = _mm_unpackhi_epi8(hi, zero);
        }
    };
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t* plane = k % 2 == 0 ? py : (k == 1 ? pu : pv);
        out[k] = static_cast<std::int16_t>(plane[0] * 256 - 32768);
    }
    std::size_t m = 0;
    for (; m + 9 <= qw; m += 8) {
        __m128i a[8], b[8];
        groups(m, a);
        groups(m + 1, b);
        for (int k = 0; k < 8; ++k) {
            const __m128i h = _mm_add_epi16(_mm_mullo_epi16(a[k], w0), _mm_mullo_epi16(b[k], w1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 + 8 * (m + k)), _mm_xor_si128(h, bias));
        }
    }
    return 4 * m + 2;
}

void interpolate_quarter_rows(BlurBuffers& b, std::size_t W, std::size_t H) {
    const std::size_t qw = (W + 3) / 4, qh = (H + 3) / 4, n = 2 * W;
    b.x_taps = build_taps(qw, W);
    b.y_taps = build_taps(qh, H);

    b.up_hrows.resize(qh * n);
    const Tap* taps = b.x_taps.data();
    auto lerp = [](const std::uint8_t* row, const Tap& t) {
        return static_cast<std::int16_t>(static_cast<std::int32_t>(row[t.i0] * (256 - t.frac) + row[t.i1] * t.frac) -
                                         32768);
    };
    for (std::size_t qy = 0; qy < qh; ++qy) {
        const std::uint8_t* py = &b.blur_y[qy * qw];
        const std::uint8_t* pu = &b.blur_u[qy * qw];
        const std::uint8_t* pv = &b.blur_v[qy * qw];
        std::int16_t* out = &b.up_hrows[qy * n];
        std::size_t x = W == 4 * qw ? quarter_row_exact(py, pu, pv, qw, out) : 0;
        for (; x + 1 < W; x += 2) {
            const Tap t0 = taps[x], t1 = taps[x + 1];
            out[2 * x] = lerp(py, t0);
            out[2 * x + 1] = lerp(pu, t0);
            out[2 * x + 2] = lerp(py, t1);
            out[2 * x + 3] = lerp(pv, t1);
        }
        if (x < W) {
            out[2 * x] = lerp(py, taps[x]);
            out[2 * x + 1] = lerp(pu, taps[x]);
        }
    }
}

// When the frame is exactly four times the quarter planes in both
// directions, every bilinear weight is a multiple of 32 (0, 32, 96, 160 or
// 224), so (r0 w0 + r1 w1 + 32768) >> 16 with r = a (256 - fx) + b fx equals
// (r0' w0' + r1' w1' + 32) >> 6 with every row value and weight divided by
// 32. Then r' is at most 2040 and w0' + w1' = 8, so the whole sum fits
// 16-bit lanes; the rows hold r' + 4, which adds the rounding's 32.
// One quarter row as 2W such values in YUY2 order.
__attribute__((target("avx2"))) void quarter_row_small(const std::uint8_t* py, const std::uint8_t* pu,
                                                      const std::uint8_t* pv, std::size_t qw,
                       std::int16_t* out) {
    auto ends = [&](std::size_t m, std::int16_t* at) {
        at[0] = at[2] = static_cast<std::int16_t>(8 * py[m] + 4);
        at[1] = static_cast<std::int16_t>(8 * pu[m] + 4);
        at[3] = static_cast<std::int16_t>(8 * pv[m] + 4);
    };
    ends(0, out);
    ends(qw - 1, out + 8 * qw - 4);
    // Each value weighs a byte pair (sample m, sample m + 1) of its plane by
    // one multiply-add, pairs in the order Y U Y V Y U Y V of pixels 4m + 2 to 4m + 5.
    const __m128i weights = _mm_setr_epi8(7, 1, 7, 1, 5, 3, 5, 3, 3, 5, 3, 5, 1, 7, 1, 7);
    const __m128i four = _mm_set1_epi16(4);
    auto pairs = [&](const std::uint8_t* plane, std::size_t at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + at)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane + at + 1)));
    };
    std::size_t m = 0;
    for (; m + 9 <= qw; m += 8) {
        const __m128i y = pairs(py, m), u = pairs(pu, m), v = pairs(pv, m);
        const __m128i yu[2] = {_mm_unpacklo_epi16(y, u), _mm_unpackhi_epi16(y, u)};
        const __m128i yv[2] = {_mm_unpacklo_epi16(y, v), _mm_unpackhi_epi16(y, v)};
        for (int h = 0; h < 2; ++h) {
            // Y U Y V of samples 4h + 2j and 4h + 2j + 1.
            const __m128i quads[2] = {_mm_unpacklo_epi32(yu[h], yv[h]), _mm_unpackhi_epi32(yu[h], yv[h])};
            for (int j = 0; j < 2; ++j) {
                const std::size_t k = m + 4 * h + 2 * j;
                const __m128i first = _mm_unpacklo_epi64(quads[j], quads[j]);
                const __m128i second = _mm_unpackhi_epi64(quads[j], quads[j]);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 + 8 * k),
                                 _mm_add_epi16(_mm_maddubs_epi16(first, weights), four));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 + 8 * k),
                                 _mm_add_epi16(_mm_maddubs_epi16(second, weights), four));
            }
        }
    }
    for (; m + 1 < qw; ++m) {
        std::int16_t* at = out + 4 + 8 * m;
        for (int k = 0; k < 4; ++k) {
            const int wa = 7 - 2 * k, wb = 1 + 2 * k;
            const std::uint8_t* chroma = k % 2 == 0 ? pu : pv;
            at[2 * k] = static_cast<std::int16_t>(py[m] * wa + py[m + 1] * wb + 4);
            at[2 * k + 1] = static_cast<std::int16_t>(chroma[m] * wa + chroma[m + 1] * wb + 4);
        }
    }
}

// Sixteen blurred values of the exact-ratio case, in 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i blurred16_avx2(const std::int16_t* r0,
                                                                            const std::int16_t* r1, __m256i w0,
                                                                            __m256i w1) {
    const __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0)), w0),
                                       _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1)), w1));
    return _mm256_srli_epi16(s, 6);
}

// One output row of the exact-ratio blur blended into the frame row `f`,
// 32 pixels at a time; returns the pixels it did.
__attribute__((target("avx2"))) std::size_t blend_small_row_avx2(const std::int16_t* r0, const std::int16_t* r1,
                                                                  std::int16_t w0, std::int16_t w1, std::uint8_t* f,
                                                                  const std::uint8_t* a, std::size_t W) {
    const __m256i v0 = _mm256_set1_epi16(w0), v1 = _mm256_set1_epi16(w1);
    const __m256i all = _mm256_set1_epi8(-1);
    std::size_t x = 0;
    for (; x + 32 <= W; x += 32) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        // Most of a mask is all person (the frame stays) or all background (the blur replaces it).
        if (_mm256_testc_si256(raw, all)) continue;
        const bool background = _mm256_testz_si256(raw, raw);
        const __m256i a8 = _mm256_permute4x64_epi64(raw, 0xD8);
        const __m256i chroma = _mm256_avg_epu8(a8, _mm256_or_si256(_mm256_srli_epi16(a8, 8), _mm256_slli_epi16(a8, 8)));
        const __m256i alphas[2] = {_mm256_unpacklo_epi8(a8, chroma), _mm256_unpackhi_epi8(a8, chroma)};
        for (int k = 0; k < 2; ++k) {
            const std::size_t i = 2 * x + 32 * k;
            const __m256i bv = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(blurred16_avx2(r0 + i, r1 + i, v0, v1), blurred16_avx2(r0 + i + 16, r1 + i + 16, v0, v1)),
                0xD8);
            std::uint8_t* at = f + i;
            if (background) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bv);
                continue;
            }
            const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), mix32_avx2(fv, bv, alphas[k]));
        }
    }
    return x;
}

// The fused upscale and blend of the exact-ratio case: the two quarter rows
// an output row weighs are kept in a ring of two, made once each.
void blend_small(std::span<std::uint8_t> frame, std::span<const std::uint8_t> alpha, std::size_t W, std::size_t H,
                 BlurBuffers& b) {
    const std::size_t qw = W / 4, qh = H / 4, n = 2 * W;
    b.y_taps = build_taps(qh, H);
    b.up_hrows.resize(2 * n);
    b.up_row.resize(n);
    std::ptrdiff_t held[2] = {-1, -1};
    auto row = [&](std::uint32_t q) {
        std::int16_t* at = &b.up_hrows[(q % 2) * n];
        if (held[q % 2] != static_cast<std::ptrdiff_t>(q)) {
            quarter_row_small(&b.blur_y[q * qw], &b.blur_u[q * qw], &b.blur_v[q * qw], qw, at);
            held[q % 2] = q;
        }
        return at;
    };
    for (std::size_t y = 0; y < H; ++y) {
        // The frame and alpha rows are cold by now: the next ones are fetched while this one is made.
        if (y + 1 < H) {
            for (std::size_t at = 0; at < n; at += 64)
                _mm_prefetch(reinterpret_cast<const char*>(frame.data() + (y + 1) * n + at), _MM_HINT_T0);
            for (std::size_t at = 0; at < W; at += 64)
                _mm_prefetch(reinterpret_cast<const char*>(alpha.data() + (y + 1) * W + at), _MM_HINT_T0);
        }
        const Tap& t = b.y_taps[y];
        const std::int16_t* r0 = row(t.i0);
        const std::int16_t* r1 = row(t.i1);
        const auto w1 = static_cast<std::int16_t>(t.frac / 32), w0 = static_cast<std::int16_t>(8 - w1);
        std::uint8_t* f = frame.data() + y * n;
        const std::uint8_t* a = alpha.data() + y * W;
        const std::size_t x = blend_small_row_avx2(r0, r1, w0, w1, f, a, W);
        for (std::size_t i = 2 * x; i < n; ++i)
            b.up_row[i] = static_cast<std::uint8_t>((r0[i] * w0 + r1[i] * w1) >> 6);
        composite_pixels(f, b.up_row.data(), a, x, W);
    }
}

void upscale_fast(BlurBuffers& b, std::size_t W, std::size_t H) {
    interpolate_quarter_rows(b, W, H);
    b.blurred.resize(W * H * 2);
    weigh_rows(b.up_hrows.data(), 2 * W, b.y_taps, b.blurred.data(), b.up_pairs);
}

}  // namespace
#endif

bool select_vector_path(VectorPath path) {
#if defined(__SSE2__)
    if (path == VectorPath::Avx2 && !__builtin_cpu_supports("avx2")) return false;
    avx2_selected = path == VectorPath::Avx2;
    return true;
#else
    return false;
#endif
}

void upsample_mask(std::span<const std::uint8_t> mask, std::size_t mask_w, std::size_t mask_h,
                   std::vector<std::uint8_t>& alpha, std::size_t width, std::size_t height) {
#if defined(__SSE2__)
    alpha.assign(width * height, 255);
    if (mask_w == 0 || mask_h == 0 || mask.size() < mask_w * mask_h || width == 0 || height == 0) return;
    const std::vector<Tap> x_taps = build_taps(mask_w, width);
    const std::vector<Tap> y_taps = build_taps(mask_h, height);
    std::vector<std::int16_t> hrows(mask_h * width), pairs;
    for (std::size_t y = 0; y < mask_h; ++y) {
        const std::uint8_t* row = &mask[y * mask_w];
        std::int16_t* out = &hrows[y * width];
        for (std::size_t x = 0; x < width; ++x) {
            const Tap& t = x_taps[x];
            out[x] = static_cast<std::int16_t>(static_cast<std::int32_t>(row[t.i0] * (256 - t.frac) + row[t.i1] * t.frac) -
                                               32768);
        }
    }
    weigh_rows(hrows.data(), width, y_taps, alpha.data(), pairs);
    for (auto& a : alpha) a = SMOOTHSTEP_TABLE[a];
#else
    reference::upsample_mask(mask, mask_w, mask_h, alpha, width, height);
#endif
}

void blur_background(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                     BlurBuffers& b) {
#if defined(__SSE2__)
    if (W == 0 || H == 0 || frame.size() < W * H * 2) {
        b.blurred.clear();
        return;
    }
    size_buffers(b, W, H);
    downscale_fast(frame, W, H, b);
    blur_planes_fast(b, (W + 3) / 4, (H + 3) / 4, strength);
    upscale_fast(b, W, H);
#else
    reference::blur_background(frame, W, H, strength, b);
#endif
}

void blur_composite_yuy2(std::span<std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                         std::span<const std::uint8_t> alpha, BlurBuffers& b) {
    const std::size_t n = W * H;
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n) return;
#if defined(__SSE2__)
    size_buffers(b, W, H);
    downscale_fast(frame, W, H, b);
    blur_planes_fast(b, (W + 3) / 4, (H + 3) / 4, strength);
    if (use_avx2() && W % 4 == 0 && H % 4 == 0) {
        blend_small(frame, alpha, W, H, b);
        return;
    }
    interpolate_quarter_rows(b, W, H);
    // Each blurred row is blended while it is still in the cache; the whole blurred frame is never stored.
    b.up_row.resize(2 * W);
    RowWeigher weigher(b.up_hrows.data(), 2 * W, b.up_pairs);
    for (std::size_t y = 0; y < H; ++y) {
        // The frame and alpha rows are cold by now: the next ones are fetched while this one is made.
        if (y + 1 < H) {
            for (std::size_t at = 0; at < 2 * W; at += 64)
                _mm_prefetch(reinterpret_cast<const char*>(frame.data() + (y + 1) * 2 * W + at), _MM_HINT_T0);
            for (std::size_t at = 0; at < W; at += 64)
                _mm_prefetch(reinterpret_cast<const char*>(alpha.data() + (y + 1) * W + at), _MM_HINT_T0);
        }
        weigher.weigh(b.y_taps[y], b.up_row.data());
        composite_rows(frame.data() + y * 2 * W, b.up_row.data(), alpha.data() + y * W, W, 1);
    }
#else
    reference::blur_background(frame, W, H, strength, b);
    reference::composite_yuy2(frame, b.blurred, alpha, W, H);
#endif
}

void composite_yuy2(std::span<std::uint8_t> frame, std::span<const std::uint8_t> background,
                    std::span<const std::uint8_t> alpha, std::size_t W, std::size_t H) {
#if defined(__SSE2__)
    const std::size_t n = W * H;
    if (n == 0 || alpha.size() < n || frame.size() < 2 * n || background.size() < 2 * n) return;
    const std::size_t rows = std::min({frame.size() / (2 * W), background.size() / (2 * W), alpha.size() / W, H});
    composite_rows(frame.data(), background.data(), alpha.data(), W, rows);
#else
    reference::composite_yuy2(frame, background, alpha, W, H);
#endif
}

std::array<float, 3> sample_rgba_area(std::span<const std::uint8_t> rgba, std::size_t sw, std::size_t sh, float cx,
                                      float cy, float aw, float ah) {
    auto pixel = [&](std::size_t x, std::size_t y, int c) { return static_cast<float>(rgba[(y * sw + x) * 4 + c]); };
    if (aw > 1.0f || ah > 1.0f) {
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
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 16 : 128;
    if (sw == 0 || sh == 0 || rgba.size() < sw * sh * 4 || W == 0 || H == 0) return out;

    const float s = std::min(static_cast<float>(sw) / static_cast<float>(W),
                             static_cast<float>(sh) / static_cast<float>(H));
    const float ox = (static_cast<float>(sw) - static_cast<float>(W) * s) * 0.5f;
    const float oy = (static_cast<float>(sh) - s * static_cast<float>(H)) * 0.5f;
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
            std::uint32_t sum = 4;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += mask[std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1)];
            out[y * W + x] = static_cast<std::uint8_t>(sum / 9);
        }
    return out;
}

}  // namespace quorvel::background
