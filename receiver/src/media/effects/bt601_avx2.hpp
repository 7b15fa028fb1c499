#pragma once
// The 256-bit step of the BT.601 recode (see colour_matrix.hpp), for the
// loops that recode a frame: the plain recode, and the frame path's recodes
// that split the result into NV12 while it is still in registers. One
// definition of the weights and constants, so all give the bytes of the
// plain rule.
//
// Callers must be compiled for AVX2 (target attribute) and check the
// processor first.

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_BT601_AVX2 1

#include <immintrin.h>

#include <cstdint>

#include "media/effects/colour_matrix.hpp"

namespace quorvel::media {

// Two weights of (U, V) as one 32-bit lane, U's in the low half, for a
// multiply-add over 16-bit (U, V) pairs.
inline std::int32_t weight_pair(std::int16_t a, std::int16_t b) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                                     static_cast<std::uint16_t>(a));
}

// (U, V) rather than (U - 128, V - 128): the difference, the rounding and
// chroma's 128 go into one constant per place.
inline std::int32_t place_bias(std::int16_t a, std::int16_t b, bool chroma) {
    return -128 * (a + b) + 8192 + (chroma ? 128 << 14 : 0);
}

struct Bt601Avx2 {
    // Each 32-bit lane weighs the (U, V) of its pair with the weights of its
    // byte's place; luma adds its own value.
    __attribute__((target("avx2"))) explicit Bt601Avx2(const ChromaMatrix& m) {
        const auto weights = weight_pair;
        k = _mm256_setr_epi32(weights(m.yu, m.yv), weights(m.uu, m.uv), weights(m.yu, m.yv), weights(m.vu, m.vv),
                              weights(m.yu, m.yv), weights(m.uu, m.uv), weights(m.yu, m.yv), weights(m.vu, m.vv));
        const auto bias = place_bias;
        c = _mm256_setr_epi32(bias(m.yu, m.yv, false), bias(m.uu, m.uv, true), bias(m.yu, m.yv, false),
                              bias(m.vu, m.vv, true), bias(m.yu, m.yv, false), bias(m.uu, m.uv, true),
                              bias(m.yu, m.yv, false), bias(m.vu, m.vv, true));
        for (int pair = 0; pair < 4; ++pair) {
            const char u = static_cast<char>(4 * pair + 1), v = static_cast<char>(4 * pair + 3), z = char(0x80);
            pick[pair] = _mm256_setr_epi8(u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z,
                                          v, z, u, z, v, z);
        }
        luma = _mm256_set1_epi64x(0x0000FFFF0000FFFFLL);
    }

    // 32 bytes (eight pairs) recoded.
    __attribute__((target("avx2"))) __m256i operator()(__m256i x) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i sums[4];
        for (int pair = 0; pair < 4; ++pair)
            sums[pair] =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, pick[pair]), k), c), 14);
        // Pairs 0, 1 (and 4, 5) then 2, 3 (and 6, 7): the order of the byte unpacks.
        const __m256i lo = _mm256_adds_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                             _mm256_and_si256(_mm256_unpacklo_epi8(x, zero), luma));
        const __m256i hi = _mm256_adds_epi16(_mm256_packs_epi32(sums[2], sums[3]),
                                             _mm256_and_si256(_mm256_unpackhi_epi8(x, zero), luma));
        return _mm256_packus_epi16(lo, hi);
    }

    __m256i k, c, pick[4], luma;
};

}  // namespace quorvel::media

#endif
