// The 128-bit loops of the background's pixel work (every x86-64 processor
// has them), calling the 256-bit row loops first where those are selected.
#include "media/background/composite.hpp"

#if defined(__SSE2__)
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <immintrin.h>

#include "media/background/composite_rules.hpp"

namespace quorvel::background::detail {
namespace {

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

void downscale_fast(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, BlurBuffers& b) {
    const WideLoops* loops = wide_loops();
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
            const std::size_t wide = loops != nullptr ? loops->downscale_row(row, next, 2 * W, 2 * pairs, planes[0] + qy * qw,
                                                                             planes[1] + qy * qw, planes[2] + qy * qw)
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

// The horizontal box pass through prefix sums of the edge-extended row: the
// window at x is C[x + 2r + 1] - C[x]. Sums are at most 23 x 255, so 16-bit
// wrap-around arithmetic gives them exactly.
void box_horizontal_fast(BlurBuffers& b, const std::uint8_t* plane, std::uint8_t* target, std::size_t qw,
                         std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const WideLoops* loops = wide_loops();
    // The row extended by its edge values to a multiple of 16 (the windows
    // read no further than qw + 2r + 1), so that the prefix sums need no
    // one-by-one tail.
    const std::size_t ext = (qw + 2 * r + 1 + 15) / 16 * 16;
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
        std::fill_n(e + r + qw, ext - r - qw, in[qw - 1]);
        std::size_t x = 0;
        if (loops != nullptr) {
            x = loops->box_row(e, ext, C, out, qw, r, inv);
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

void box_vertical_fast(BlurBuffers& b, const std::uint8_t* plane, std::uint8_t* target, std::size_t qw,
                       std::size_t qh, std::uint32_t r, std::uint32_t inv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
    const WideLoops* loops = wide_loops();
    // The columns the 256-bit strips leave, row by row.
    const std::size_t x0 = loops != nullptr ? loops->box_columns(plane, target, qw, qh, r, inv) : 0;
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
    const std::uint32_t inv = box_reciprocal(r);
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
// Rows are weighed one at a time, so that a caller can use each output row
// while it is still in the cache.
class RowWeigher {
public:
    RowWeigher(const std::int16_t* hrows, std::size_t n, std::vector<std::int16_t>& pairs)
        : hrows_(hrows), n_(n), pairs_(pairs), loops_(wide_loops()) {
        pairs_.resize(2 * n);
    }
    void weigh(const Tap& ty, std::uint8_t* out);

private:
    const std::int16_t* hrows_;
    std::size_t n_;
    std::vector<std::int16_t>& pairs_;
    const WideLoops* loops_;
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
        std::size_t i = loops_ != nullptr ? loops_->weigh_row(r0, r1, n, new_pair, pairs.data(), w0, w1, out) : 0;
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

void upscale_fast(BlurBuffers& b, std::size_t W, std::size_t H) {
    interpolate_quarter_rows(b, W, H);
    b.blurred.resize(W * H * 2);
    weigh_rows(b.up_hrows.data(), 2 * W, b.y_taps, b.blurred.data(), b.up_pairs);
}

}  // namespace

namespace sse2 {

void composite_rows(std::uint8_t* frame, const std::uint8_t* background, const std::uint8_t* alpha, std::size_t W,
                    std::size_t rows, const media::Nv12Target* nv12) {
    const __m128i zero = _mm_setzero_si128();
    const WideLoops* loops = wide_loops();
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* f = frame + y * 2 * W;
        const std::uint8_t* b = background + y * 2 * W;
        const std::uint8_t* a = alpha + y * W;
        std::size_t x = loops != nullptr ? loops->composite_row(f, b, a, W) : 0;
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
        split_finished_rows(frame, y, W, rows, nv12);
    }
}

// Eight bytes at a time; a group whose bilinear values all shape to 0 (or
// all to 255), as most along a mask's edge do, is stored without looking them up.
void shape_alpha(const std::uint16_t* h0, const std::uint16_t* h1, std::uint32_t frac, std::uint8_t* out,
                 std::size_t n) {
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(256 - frac)), w1 = _mm_set1_epi16(static_cast<short>(frac));
    const __m128i round = _mm_set1_epi32(32768);
    // Values above `none` shape to more than 0, values above `all` to 255.
    const __m128i none = _mm_set1_epi16(54), all = _mm_set1_epi16(200);
    const WideLoops* loops = wide_loops();
    std::size_t x = loops != nullptr ? loops->shape_alpha(h0, h1, frac, out, n) : 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + x));
        // The 32-bit products from their low and high halves.
        const __m128i al = _mm_mullo_epi16(a, w0), ah = _mm_mulhi_epu16(a, w0);
        const __m128i bl = _mm_mullo_epi16(b, w1), bh = _mm_mulhi_epu16(b, w1);
        const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(al, ah), _mm_unpacklo_epi16(bl, bh)), round);
        const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(al, ah), _mm_unpackhi_epi16(bl, bh)), round);
        const __m128i v = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(v, none)) == 0) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_setzero_si128());
        } else if (_mm_movemask_epi8(_mm_cmpgt_epi16(v, all)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_set1_epi8(-1));
        } else {
            // Looked up from the register and stored as one word.
            const std::uint8_t* table = SMOOTHSTEP_TABLE.data();
            const std::uint64_t bytes =
                std::uint64_t{table[_mm_extract_epi16(v, 0)]} | std::uint64_t{table[_mm_extract_epi16(v, 1)]} << 8 |
                std::uint64_t{table[_mm_extract_epi16(v, 2)]} << 16 | std::uint64_t{table[_mm_extract_epi16(v, 3)]} << 24 |
                std::uint64_t{table[_mm_extract_epi16(v, 4)]} << 32 | std::uint64_t{table[_mm_extract_epi16(v, 5)]} << 40 |
                std::uint64_t{table[_mm_extract_epi16(v, 6)]} << 48 | std::uint64_t{table[_mm_extract_epi16(v, 7)]} << 56;
            std::memcpy(out + x, &bytes, 8);
        }
    }
    detail::shape_alpha(h0, h1, frac, out, x, n);
}

void blur_background(std::span<const std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                     BlurBuffers& b) {
    size_buffers(b, W, H);
    downscale_fast(frame, W, H, b);
    blur_planes_fast(b, (W + 3) / 4, (H + 3) / 4, strength);
    upscale_fast(b, W, H);
}

void blur_composite(std::span<std::uint8_t> frame, std::size_t W, std::size_t H, float strength,
                    const AlphaSource& alpha, BlurBuffers& b, const media::Nv12Target* nv12) {
    size_buffers(b, W, H);
    downscale_fast(frame, W, H, b);
    blur_planes_fast(b, (W + 3) / 4, (H + 3) / 4, strength);
    const WideLoops* loops = wide_loops();
    if (loops != nullptr && W % 4 == 0 && H % 4 == 0) {
        loops->blend_exact(frame, alpha, W, H, b, nv12);
        return;
    }
    interpolate_quarter_rows(b, W, H);
    // Each blurred row is blended while it is still in the cache; the whole blurred frame is never stored.
    b.up_row.resize(2 * W);
    RowWeigher weigher(b.up_hrows.data(), 2 * W, b.up_pairs);
    for (std::size_t y = 0; y < H; ++y) {
        prefetch_next_row(frame, alpha, y, W, H);
        weigher.weigh(b.y_taps[y], b.up_row.data());
        composite_rows(frame.data() + y * 2 * W, b.up_row.data(), alpha.row(y), W, 1, nullptr);
        split_finished_rows(frame.data(), y, W, H, nv12);
    }
}

}  // namespace sse2
}  // namespace quorvel::background::detail
#endif
