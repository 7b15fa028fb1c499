// The 256-bit loops of the background's pixel work. Each function carries
// its own target rather than the file a -mavx2 flag, so that inline library
// code instantiated here is never built for AVX2 and then picked by the
// linker for callers on processors without it.
#include "media/background/composite.hpp"

#if defined(__SSE2__)
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "media/background/composite_rules.hpp"

namespace quorvel::background::detail {
namespace {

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

// The 64 bytes of 32 pixels at `f` mixed with those of `b` by the pixels'
// alpha bytes `raw`: each luma sample by its own, the pair's chroma by their mean.
__attribute__((target("avx2"), always_inline)) inline void mix_pixels32_avx2(std::uint8_t* f, const __m256i (&b)[2],
                                                                            __m256i raw) {
    // Quarters reordered so that the in-lane unpacks give pixels 0 to 15, then the next sixteen.
    const __m256i a8 = _mm256_permute4x64_epi64(raw, 0xD8);
    const __m256i chroma = _mm256_avg_epu8(a8, _mm256_or_si256(_mm256_srli_epi16(a8, 8), _mm256_slli_epi16(a8, 8)));
    // Byte alphas a0 ac a1 ac of the pairs, matching Y0 U Y1 V.
    const __m256i alphas[2] = {_mm256_unpacklo_epi8(a8, chroma), _mm256_unpackhi_epi8(a8, chroma)};
    for (int k = 0; k < 2; ++k) {
        std::uint8_t* at = f + 32 * k;
        const __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), mix32_avx2(fv, b[k], alphas[k]));
    }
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
        const __m256i bv[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * x)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * x + 32))};
        mix_pixels32_avx2(f + 2 * x, bv, raw);
    }
    return x;
}

// The block means of four blocks (32 bytes of each of four rows from
// `at`), each block in one 64-bit lane, gathered per 128-bit half as the
// bytes Y Y U U V V of its two blocks.
__attribute__((target("avx2"), always_inline)) inline __m256i block_means4_avx2(const std::uint8_t* at,
                                                                               std::size_t stride) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF), ones = _mm256_set1_epi16(1);
    // The low bytes of the four lanes' means, gathered per plane: Y from the
    // luma sums, U and V from the chroma sums.
    const __m256i gather_y = _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gather_uv = _mm256_setr_epi8(-1, -1, 0, 8, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8,
                                               2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // The four rows summed first in 16-bit lanes (at most 4 x 255): luma
    // from the even bytes, chroma (U V U V in each block) from the odd ones.
    __m256i luma = _mm256_setzero_si256(), chroma = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (std::size_t r = 0; r < 4; ++r) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + r * stride));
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
    return _mm256_or_si256(_mm256_shuffle_epi8(my, gather_y), _mm256_shuffle_epi8(muv, gather_uv));
}

// The block means of one block row of four whole rows, eight blocks (64
// bytes a row) at a time, then four. The frame is usually cold here (the
// decoder wrote it long ago), so the four rows of the next block row
// (`next`, when there is one) are fetched a block row ahead. Returns the
// blocks it did.
__attribute__((target("avx2"))) std::size_t downscale_row_avx2(const std::uint8_t* row, const std::uint8_t* next,
                                                                std::size_t stride, std::size_t blocks, std::uint8_t* y,
                                                                std::uint8_t* u, std::uint8_t* v) {
    // The two groups' Y Y U U V V of each half side by side, then in each
    // half Y of both groups, U of both, V of both; the halves' 16-bit
    // pairs interleaved give the eight Y, U and V in order.
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, -1, -1, -1, -1, 0, 1, 4, 5, 2, 3, 6, 7, 8,
                                           9, 12, 13, -1, -1, -1, -1);
    std::size_t done = 0;
    for (; done + 8 <= blocks; done += 8) {
        if (next != nullptr)
            for (std::size_t r = 0; r < 4; ++r)
                _mm_prefetch(reinterpret_cast<const char*>(next + r * stride + 8 * done), _MM_HINT_T0);
        const __m256i g = _mm256_shuffle_epi8(
            _mm256_unpacklo_epi32(block_means4_avx2(row + 8 * done, stride), block_means4_avx2(row + 8 * done + 32, stride)),
            order);
        const __m128i lo = _mm256_castsi256_si128(g), hi = _mm256_extracti128_si256(g, 1);
        const __m128i yu = _mm_unpacklo_epi16(lo, hi), vs = _mm_unpackhi_epi16(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + done), yu);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + done), _mm_unpackhi_epi64(yu, yu));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + done), vs);
    }
    for (; done + 4 <= blocks; done += 4) {
        const __m256i g = block_means4_avx2(row + 8 * done, stride);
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

// One edge-extended row's prefix sums sixteen at a time (each 128-bit half
// summed by shifted adds, then the low half's total carried into the high
// half and the running total into both), and its windows sixteen at a time.
// Fills all of C; returns the outputs it did.
__attribute__((target("avx2"))) std::size_t box_row_avx2(const std::uint8_t* e, std::size_t ext, std::uint16_t* C,
                                                         std::uint8_t* out, std::size_t qw, std::uint32_t r,
                                                         std::uint32_t inv) {
    C[0] = 0;
    __m256i carry = _mm256_setzero_si256();
    const __m256i last_lane = _mm256_set1_epi16(0x0F0E);  // the bytes of each half's last 16-bit lane
    std::size_t k = 0;
    for (; k + 16 <= ext; k += 16) {
        __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k)));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        // Each half's total in all its lanes; the low half's goes into the high half.
        const __m256i totals = _mm256_shuffle_epi8(v, last_lane);
        v = _mm256_add_epi16(v, _mm256_permute2x128_si256(totals, totals, 0x08));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(C + k + 1), _mm256_add_epi16(v, carry));
        // The block's own total (both halves' together) goes into the carry, so
        // that the chain from block to block is one add.
        carry = _mm256_add_epi16(carry, _mm256_add_epi16(totals, _mm256_permute2x128_si256(totals, totals, 0x01)));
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

// Sixteen bytes as 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i widen16_avx2(const std::uint8_t* at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// The vertical pass down the whole plane in strips of `lanes` x 16 columns,
// their running sums held in registers; a strip of four is a cache line
// wide, so that each line of the plane is read once rather than once for
// each sixteen columns. Returns the columns it did.
template <int lanes>
__attribute__((target("avx2"), always_inline)) inline std::size_t box_strips_avx2(const std::uint8_t* plane,
                                                                                 std::uint8_t* target,
                                                                                 std::size_t x, std::size_t qw,
                                                                                 std::size_t qh, std::uint32_t r,
                                                                                 __m256i vinv) {
    const auto last = static_cast<std::ptrdiff_t>(qh) - 1;
    const auto radius = static_cast<std::ptrdiff_t>(r);
    for (; x + 16 * lanes <= qw; x += 16 * lanes) {
        const std::uint8_t* column = plane + x;
        __m256i s[lanes];
        for (int k = 0; k < lanes; ++k) s[k] = _mm256_setzero_si256();
        for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
            const std::uint8_t* row = column + std::clamp<std::ptrdiff_t>(k, 0, last) * qw;
            for (int j = 0; j < lanes; ++j) s[j] = _mm256_add_epi16(s[j], widen16_avx2(row + 16 * j));
        }
        // The rows entering and leaving the window: clamped to the plane's ends.
        const std::uint8_t* enter = column + std::min<std::ptrdiff_t>(radius + 1, last) * qw;
        const std::uint8_t* leave = column;
        std::uint8_t* out = target + x;
        for (std::ptrdiff_t y = 0; y <= last; ++y, out += qw) {
            for (int j = 0; j < lanes; ++j) {
                const __m256i v = _mm256_add_epi16(_mm256_mulhi_epu16(s[j], vinv),
                                                   _mm256_srli_epi16(_mm256_mullo_epi16(s[j], vinv), 15));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j),
                                 _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
                s[j] = _mm256_sub_epi16(_mm256_add_epi16(s[j], widen16_avx2(enter + 16 * j)), widen16_avx2(leave + 16 * j));
            }
            if (y + radius + 1 < last) enter += qw;
            if (y >= radius) leave += qw;
        }
    }
    return x;
}

__attribute__((target("avx2"))) std::size_t box_vertical_avx2(const std::uint8_t* plane, std::uint8_t* target,
                                                               std::size_t qw, std::size_t qh, std::uint32_t r,
                                                               std::uint32_t inv) {
    const __m256i vinv = _mm256_set1_epi16(static_cast<short>(inv));
    const std::size_t x = box_strips_avx2<4>(plane, target, 0, qw, qh, r, vinv);
    return box_strips_avx2<1>(plane, target, x, qw, qh, r, vinv);
}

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
    const __m256i weights = _mm256_setr_epi8(7, 1, 7, 1, 5, 3, 5, 3, 3, 5, 3, 5, 1, 7, 1, 7, 7, 1, 7, 1, 5, 3, 5, 3, 3,
                                             5, 3, 5, 1, 7, 1, 7);
    const __m256i four = _mm256_set1_epi16(4);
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
                // Each sample's four pairs in both halves of its 128-bit lane: both samples in one multiply-add.
                const std::size_t k = m + 4 * h + 2 * j;
                const __m256i both = _mm256_permute4x64_epi64(_mm256_castsi128_si256(quads[j]), 0x50);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 + 8 * k),
                                    _mm256_add_epi16(_mm256_maddubs_epi16(both, weights), four));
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

// Pixels x to end of one output row of the exact-ratio blur blended into the
// frame row `f` by their alpha bytes `a` (null: all background), 32 pixels at
// a time; returns how far it got. The frame is cold again
// here (the downscale read it all long before), so the next row (`next`,
// null for the last) is fetched a line for every line blended, which keeps
// it ahead where fetching it all at the start of the row did not.
__attribute__((target("avx2"))) std::size_t blend_small_row_avx2(const std::int16_t* r0, const std::int16_t* r1,
                                                                  std::int16_t w0, std::int16_t w1, std::uint8_t* f,
                                                                  const std::uint8_t* a, std::size_t x,
                                                                  std::size_t end, const std::uint8_t* next) {
    const __m256i v0 = _mm256_set1_epi16(w0), v1 = _mm256_set1_epi16(w1);
    const __m256i all = _mm256_set1_epi8(-1);
    for (; x + 32 <= end; x += 32) {
        if (next != nullptr) _mm_prefetch(reinterpret_cast<const char*>(next + 2 * x), _MM_HINT_T0);
        // Along the edge most of a mask is still all person (the frame stays) or all background (the blur replaces it).
        const __m256i raw = a != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)) : _mm256_setzero_si256();
        if (_mm256_testc_si256(raw, all)) continue;
        __m256i blurred[2];
        for (int k = 0; k < 2; ++k) {
            const std::size_t i = 2 * x + 32 * k;
            blurred[k] = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(blurred16_avx2(r0 + i, r1 + i, v0, v1), blurred16_avx2(r0 + i + 16, r1 + i + 16, v0, v1)),
                0xD8);
        }
        if (_mm256_testz_si256(raw, raw)) {
            for (int k = 0; k < 2; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + 2 * x + 32 * k), blurred[k]);
            continue;
        }
        mix_pixels32_avx2(f + 2 * x, blurred, raw);
    }
    return x;
}

// The fused upscale and blend of the exact-ratio case: the two quarter rows
// an output row weighs are kept in a ring of two, made once each.
void blend_small(std::span<std::uint8_t> frame, const AlphaSource& alpha, std::size_t W, std::size_t H,
                 BlurBuffers& b, const media::Nv12Target* nv12) {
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
        prefetch_next_alpha_row(alpha, y, W, H);
        const Tap& t = b.y_taps[y];
        const std::int16_t* r0 = row(t.i0);
        const std::int16_t* r1 = row(t.i1);
        const auto w1 = static_cast<std::int16_t>(t.frac / 32), w0 = static_cast<std::int16_t>(8 - w1);
        std::uint8_t* f = frame.data() + y * n;
        const std::uint8_t* next = y + 1 < H ? f + n : nullptr;
        // Runs of all person are left as they are, runs of all background
        // take the blur without reading alpha or frame, and only the edge's
        // alpha bytes are made.
        std::span<const AlphaRows::Run> runs;
        const std::uint8_t* a = alpha.runs(y, runs);
        for (const AlphaRows::Run& run : runs) {
            if (run.value == 255) continue;
            const std::uint8_t* run_alpha = run.value == 0 ? nullptr : a;
            const std::size_t x = blend_small_row_avx2(r0, r1, w0, w1, f, run_alpha, run.begin, run.end, next);
            if (x == run.end) continue;
            for (std::size_t i = 2 * x; i < 2 * run.end; ++i)
                b.up_row[i] = static_cast<std::uint8_t>((r0[i] * w0 + r1[i] * w1) >> 6);
            if (run_alpha == nullptr)
                std::memcpy(f + 2 * x, &b.up_row[2 * x], 2 * (run.end - x));
            else
                composite_pixels(f, b.up_row.data(), a, x, run.end);
        }
        split_finished_rows(frame.data(), y, W, H, nv12);
    }
}

// Only inputs 55 to 200 of SMOOTHSTEP_TABLE lie strictly between its ends
// (below shape to 0, above to 255). Its entries 55 to 214 as ten 16-byte
// chunks, chunk k in the low half of register k and chunk k + 5 in its high half.
__attribute__((target("avx2"))) void smoothstep_chunks_avx2(__m256i (&chunks)[5]) {
    const std::uint8_t* table = SMOOTHSTEP_TABLE.data() + 55;
    for (int k = 0; k < 5; ++k)
        chunks[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(table + 16 * (k + 5)),
                                        reinterpret_cast<const __m128i*>(table + 16 * k));
}

// SMOOTHSTEP_TABLE of sixteen bytes, by byte shuffles over the chunks. With
// i = input - 55 (wrapping) in the low half and i - 80 in the high half,
// chunk k's shuffle takes i - 16k saturated up by 0x70: from 0 to 15 it keeps
// its low nibble and a clear top bit; anything else (wrapped below 0 or 16 and
// above) sets the top bit and the shuffle gives 0. So each input gets its
// entry from exactly one chunk and 0 from the others, inputs below 55 get 0
// from all, and those above 200 are set to 255 afterwards.
__attribute__((target("avx2"), always_inline)) inline __m128i smoothstep16_avx2(__m128i input,
                                                                               const __m256i (&chunks)[5]) {
    const __m128i i = _mm_sub_epi8(input, _mm_set1_epi8(55));
    __m256i at = _mm256_setr_m128i(i, _mm_sub_epi8(i, _mm_set1_epi8(80)));
    const __m256i top = _mm256_set1_epi8(0x70), step = _mm256_set1_epi8(16);
    __m256i found = _mm256_setzero_si256();
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        found = _mm256_or_si256(found, _mm256_shuffle_epi8(chunks[k], _mm256_adds_epu8(at, top)));
        at = _mm256_sub_epi8(at, step);
    }
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(input, _mm_set1_epi8(static_cast<char>(201))), input);
    return _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(found), _mm256_extracti128_si256(found, 1)), high);
}

// Sixteen alpha bytes a step: the bilinear values from the 32-bit products
// of their low and high halves, groups that all shape to one end stored
// without looking them up, and the others looked up in the register. Returns the bytes it did.
__attribute__((target("avx2"))) std::size_t shape_alpha_avx2(const std::uint16_t* h0, const std::uint16_t* h1,
                                                              std::uint32_t frac, std::uint8_t* out, std::size_t n) {
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(256 - frac));
    const __m256i w1 = _mm256_set1_epi16(static_cast<short>(frac));
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i none = _mm256_set1_epi16(54), all = _mm256_set1_epi16(200);
    __m256i chunks[5];
    smoothstep_chunks_avx2(chunks);
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + x));
        const __m256i al = _mm256_mullo_epi16(a, w0), ah = _mm256_mulhi_epu16(a, w0);
        const __m256i bl = _mm256_mullo_epi16(b, w1), bh = _mm256_mulhi_epu16(b, w1);
        // In-lane unpacks and the in-lane pack put the values back in order.
        const __m256i lo = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_unpacklo_epi16(al, ah), _mm256_unpacklo_epi16(bl, bh)), round);
        const __m256i hi = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_unpackhi_epi16(al, ah), _mm256_unpackhi_epi16(bl, bh)), round);
        const __m256i v = _mm256_packs_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(v, none)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_setzero_si128());
        } else if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(v, all)) == -1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_set1_epi8(-1));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             smoothstep16_avx2(_mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)),
                                               chunks));
        }
    }
    return x;
}

// Sixteen pixels a step: both columns of each picked from the 16 mask
// values by one byte shuffle, widened and weighed in 16-bit lanes (each
// product and their sum at most 255 x 256).
__attribute__((target("avx2"))) void scale_across_avx2(const std::uint8_t* m, const std::uint8_t* picks,
                                                       const std::uint16_t* fracs, std::size_t n, std::uint16_t* out) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    // The picks of 16 pixels as the first columns in the low half and the second in the high half.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i whole = _mm256_set1_epi16(256);
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(picks + 2 * x)), split);
        const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(picks + 2 * x + 16)), split);
        const __m128i first = _mm_shuffle_epi8(values, _mm_unpacklo_epi64(lo, hi));
        const __m128i second = _mm_shuffle_epi8(values, _mm_unpackhi_epi64(lo, hi));
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fracs + x));
        const __m256i h = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(first), _mm256_sub_epi16(whole, f)),
                                           _mm256_mullo_epi16(_mm256_cvtepu8_epi16(second), f));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), h);
    }
    for (; x < n; ++x)
        out[x] = static_cast<std::uint16_t>(m[picks[2 * x]] * (256 - fracs[x]) + m[picks[2 * x + 1]] * fracs[x]);
}

}  // namespace

const WideLoops avx2_loops{composite_row_avx2, downscale_row_avx2, box_row_avx2,      box_vertical_avx2,
                           weigh_row_avx2,     scale_across_avx2,  shape_alpha_avx2, blend_small};

}  // namespace quorvel::background::detail
#endif
