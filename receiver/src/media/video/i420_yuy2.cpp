#include "media/video/i420_yuy2.hpp"

#include <algorithm>
#include <optional>

#include "media/effects/bt601_avx2.hpp"

namespace quorvel::media {
namespace {

struct Rows {
    const std::uint8_t* y;
    std::uint8_t* out;     // the YUY2 row
    std::uint8_t* nv12_y;  // null without a camera picture
};

// Pixels [from, width) of one row by the routines the pass must equal:
// packed, recoded, split; `uv` (the row's chroma in the NV12 picture) is null
// on odd rows and without a camera picture.
void row_rest(const Rows& row, const std::uint8_t* u, const std::uint8_t* v, std::size_t from, std::size_t width,
              const ChromaMatrix* coding, std::uint8_t* uv, bool plain) {
    if (from >= width) return;
    std::uint8_t* out = row.out + 2 * from;
    for (std::size_t x = from; x < width; x += 2, out += 4) {
        out[0] = row.y[x];
        out[1] = u[x / 2];
        out[2] = row.y[x + 1];
        out[3] = v[x / 2];
    }
    const std::span<std::uint8_t> rest{row.out + 2 * from, 2 * (width - from)};
    if (coding != nullptr) {
        if (plain)
            convert_to_bt601_scalar(*coding, rest);
        else
            convert_to_bt601(*coding, rest);
    }
    if (row.nv12_y == nullptr) return;
    const Yuy2Picture packed{rest.data(), rest.size(), width - from, 1};
    const Nv12Target target{row.nv12_y + from, 0, uv != nullptr ? uv + from : nullptr, 0};
    if (plain)
        yuy2_to_nv12_plain(packed, target);
    else
        yuy2_to_nv12(packed, target);
}

#ifdef QUORVEL_BT601_AVX2
// The recode's weights and constants for 32-bit lanes that each hold one
// 16-bit (U, V) pair.
struct PairRecode {
    __attribute__((target("avx2"))) explicit PairRecode(const ChromaMatrix& m)
        : k_luma(_mm256_set1_epi32(weight_pair(m.yu, m.yv))),
          c_luma(_mm256_set1_epi32(place_bias(m.yu, m.yv, false))),
          k_u(_mm256_set1_epi32(weight_pair(m.uu, m.uv))),
          c_u(_mm256_set1_epi32(place_bias(m.uu, m.uv, true))),
          k_v(_mm256_set1_epi32(weight_pair(m.vu, m.vv))),
          c_v(_mm256_set1_epi32(place_bias(m.vu, m.vv, true))) {}

    __m256i k_luma, c_luma, k_u, c_u, k_v, c_v;
};

__attribute__((target("avx2"))) inline __m256i weigh(__m256i pairs, __m256i k, __m256i c) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, k), c), 14);
}

// Pixels x to x + 31 of one row: recoded by `luma_lo`, `luma_hi` (the luma
// terms of pixels 0-7 | 16-23 and 8-15 | 24-31) when Recode, packed with
// `chroma` (U, V of the 16 pairs in order) and stored.
template <bool Recode, bool Split>
__attribute__((target("avx2"))) inline void row_step(const Rows& row, std::size_t x, __m256i chroma, __m256i luma_lo,
                                                     __m256i luma_hi) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.y + x));
    if constexpr (Recode) {
        const __m256i zero = _mm256_setzero_si256();
        // The unpacks and the pack work within 128-bit lanes, so the pixels come back in order.
        y = _mm256_packus_epi16(_mm256_adds_epi16(_mm256_unpacklo_epi8(y, zero), luma_lo),
                                _mm256_adds_epi16(_mm256_unpackhi_epi8(y, zero), luma_hi));
    }
    if constexpr (Split) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.nv12_y + x), y);
    // Pixels 0-7 | 16-23 and 8-15 | 24-31 as Y0 U Y1 V.
    const __m256i lo = _mm256_unpacklo_epi8(y, chroma);
    const __m256i hi = _mm256_unpackhi_epi8(y, chroma);
    std::uint8_t* out = row.out + 2 * x;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// A pair of rows (`second` has no luma for a last odd row), 32 pixels a
// step; returns how many pixels it did.
template <bool Recode, bool Split>
__attribute__((target("avx2"))) std::size_t pair_avx2(const PairRecode* recode, const Rows& first, const Rows& second,
                                                       const std::uint8_t* u, const std::uint8_t* v,
                                                       std::uint8_t* nv12_uv, std::size_t width) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i v8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
        const __m128i pairs_lo = _mm_unpacklo_epi8(u8, v8);  // U0 V0 ... U7 V7
        const __m128i pairs_hi = _mm_unpackhi_epi8(u8, v8);  // U8 V8 ... U15 V15
        __m256i chroma = _mm256_set_m128i(pairs_hi, pairs_lo);
        __m256i luma_lo = _mm256_setzero_si256(), luma_hi = luma_lo;
        if constexpr (Recode) {
            const __m256i a = _mm256_cvtepu8_epi16(pairs_lo), b = _mm256_cvtepu8_epi16(pairs_hi);
            const __m256i u_a = weigh(a, recode->k_u, recode->c_u), u_b = weigh(b, recode->k_u, recode->c_u);
            const __m256i v_a = weigh(a, recode->k_v, recode->c_v), v_b = weigh(b, recode->k_v, recode->c_v);
            // (U, V) as 16-bit pairs again, then bytes; the pack leaves the
            // quarters in the order 0 2 1 3.
            const __m256i uv_a = _mm256_blend_epi16(u_a, _mm256_slli_epi32(v_a, 16), 0xAA);
            const __m256i uv_b = _mm256_blend_epi16(u_b, _mm256_slli_epi32(v_b, 16), 0xAA);
            chroma = _mm256_permute4x64_epi64(_mm256_packus_epi16(uv_a, uv_b), 0xD8);
            const __m256i terms = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(weigh(a, recode->k_luma, recode->c_luma), weigh(b, recode->k_luma, recode->c_luma)),
                0xD8);
            // Each pair's term for both of its pixels.
            luma_lo = _mm256_unpacklo_epi16(terms, terms);
            luma_hi = _mm256_unpackhi_epi16(terms, terms);
        }
        if constexpr (Split) _mm256_storeu_si256(reinterpret_cast<__m256i*>(nv12_uv + x), chroma);
        row_step<Recode, Split>(first, x, chroma, luma_lo, luma_hi);
        if (second.y != nullptr) row_step<Recode, Split>(second, x, chroma, luma_lo, luma_hi);
    }
    return x;
}

std::size_t pair_wide(const PairRecode* recode, const Rows& first, const Rows& second, const std::uint8_t* u,
                      const std::uint8_t* v, std::uint8_t* nv12_uv, std::size_t width) {
    if (recode != nullptr)
        return nv12_uv != nullptr ? pair_avx2<true, true>(recode, first, second, u, v, nv12_uv, width)
                                  : pair_avx2<true, false>(recode, first, second, u, v, nv12_uv, width);
    return nv12_uv != nullptr ? pair_avx2<false, true>(recode, first, second, u, v, nv12_uv, width)
                              : pair_avx2<false, false>(recode, first, second, u, v, nv12_uv, width);
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

void convert(const I420Picture& source, const ChromaMatrix* coding, std::span<std::uint8_t> yuy2,
             const Nv12Target* nv12, bool plain) {
    const std::size_t width = source.width & ~std::size_t{1};
    const std::size_t row_bytes = source.width * 2;
    const std::size_t rows = std::min(source.height, yuy2.size() / std::max<std::size_t>(row_bytes, 1));
#ifdef QUORVEL_BT601_AVX2
    const bool wide = !plain && has_avx2();
    std::optional<PairRecode> recode;
    if (wide && coding != nullptr) recode.emplace(*coding);
#endif
    auto rows_of = [&](std::size_t row) {
        return Rows{source.y + row * source.y_stride, yuy2.data() + row * row_bytes,
                    nv12 != nullptr ? nv12->y + row * nv12->y_stride : nullptr};
    };
    for (std::size_t row = 0; row < rows; row += 2) {
        const Rows first = rows_of(row);
        const Rows second = row + 1 < rows ? rows_of(row + 1) : Rows{nullptr, nullptr, nullptr};
        const std::uint8_t* u = source.u + (row / 2) * source.u_stride;
        const std::uint8_t* v = source.v + (row / 2) * source.v_stride;
        std::uint8_t* uv = nv12 != nullptr ? nv12->uv + (row / 2) * nv12->uv_stride : nullptr;
        std::size_t done = 0;
#ifdef QUORVEL_BT601_AVX2
        if (wide) done = pair_wide(recode ? &*recode : nullptr, first, second, u, v, uv, width);
#endif
        // The rest of the rows, while they are in the cache, by the plain routes.
        row_rest(first, u, v, done, width, coding, uv, plain);
        if (second.y != nullptr) row_rest(second, u, v, done, width, coding, nullptr, plain);
    }
}

}  // namespace

void i420_to_yuy2(const I420Picture& source, const ChromaMatrix* coding, std::span<std::uint8_t> yuy2,
                  const Nv12Target* nv12) {
    convert(source, coding, yuy2, nv12, false);
}

void i420_to_yuy2_plain(const I420Picture& source, const ChromaMatrix* coding, std::span<std::uint8_t> yuy2,
                        const Nv12Target* nv12) {
    convert(source, coding, yuy2, nv12, true);
}

}  // namespace quorvel::media
