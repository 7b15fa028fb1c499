#include "media/effects/colour_matrix.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quorvel::media {
namespace {

constexpr double bt601_kr = 0.299, bt601_kb = 0.114;

// Normalised (y, pb, pr) to R'G'B' and back, for one pair of luma weights.
std::array<double, 3> to_rgb(const std::array<double, 3>& ypp, double kr, double kb) {
    const double kg = 1 - kr - kb;
    const double r = ypp[0] + 2 * (1 - kr) * ypp[2];
    const double b = ypp[0] + 2 * (1 - kb) * ypp[1];
    const double g = (ypp[0] - kr * r - kb * b) / kg;
    return {r, g, b};
}

std::array<double, 3> from_rgb(const std::array<double, 3>& rgb, double kr, double kb) {
    const double kg = 1 - kr - kb;
    const double y = kr * rgb[0] + kg * rgb[1] + kb * rgb[2];
    return {y, (rgb[2] - y) / (2 * (1 - kb)), (rgb[0] - y) / (2 * (1 - kr))};
}

std::int16_t fixed(double weight) { return static_cast<std::int16_t>(std::lround(weight * 16384)); }

inline int term(int a, int b, int du, int dv) { return (a * du + b * dv + 8192) >> 14; }

inline std::uint8_t to_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_MATRIX_AVX2 1

// 32 bytes (eight pairs) at a time: each 32-bit lane weighs the (U, V) of its
// pair with the weights of its byte's place; luma adds its own value.
__attribute__((target("avx2"))) std::size_t convert_avx2(const ChromaMatrix& m, const std::uint8_t* in, std::uint8_t* out,
                                                          std::size_t size) {
    auto weights = [](std::int16_t a, std::int16_t b) {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                                         static_cast<std::uint16_t>(a));
    };
    const __m256i k = _mm256_setr_epi32(weights(m.yu, m.yv), weights(m.uu, m.uv), weights(m.yu, m.yv),
                                        weights(m.vu, m.vv), weights(m.yu, m.yv), weights(m.uu, m.uv),
                                        weights(m.yu, m.yv), weights(m.vu, m.vv));
    // (U, V) rather than (U - 128, V - 128): the difference, the rounding and
    // chroma's 128 go into one constant per place.
    auto bias = [](std::int16_t a, std::int16_t b, bool chroma) {
        return -128 * (a + b) + 8192 + (chroma ? 128 << 14 : 0);
    };
    const __m256i c = _mm256_setr_epi32(bias(m.yu, m.yv, false), bias(m.uu, m.uv, true), bias(m.yu, m.yv, false),
                                        bias(m.vu, m.vv, true), bias(m.yu, m.yv, false), bias(m.uu, m.uv, true),
                                        bias(m.yu, m.yv, false), bias(m.vu, m.vv, true));
    __m256i pick[4];
    for (int pair = 0; pair < 4; ++pair) {
        const char u = static_cast<char>(4 * pair + 1), v = static_cast<char>(4 * pair + 3), z = char(0x80);
        pick[pair] = _mm256_setr_epi8(u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z, v, z, u, z, v,
                                      z, u, z, v, z);
    }
    const __m256i luma = _mm256_set1_epi64x(0x0000FFFF0000FFFFLL);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t done = 0;
    for (; done + 32 <= size; done += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        __m256i sums[4];
        for (int pair = 0; pair < 4; ++pair)
            sums[pair] =
                _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(x, pick[pair]), k), c), 14);
        // Pairs 0, 1 (and 4, 5) then 2, 3 (and 6, 7): the order of the byte unpacks.
        const __m256i lo = _mm256_adds_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                             _mm256_and_si256(_mm256_unpacklo_epi8(x, zero), luma));
        const __m256i hi = _mm256_adds_epi16(_mm256_packs_epi32(sums[2], sums[3]),
                                             _mm256_and_si256(_mm256_unpackhi_epi8(x, zero), luma));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_packus_epi16(lo, hi));
    }
    return done;
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

}  // namespace

std::optional<ChromaMatrix> matrix_to_bt601(double kr, double kb) {
    if (std::abs(kr - bt601_kr) < 1e-6 && std::abs(kb - bt601_kb) < 1e-6) return std::nullopt;
    // Columns: what a unit of pb and of pr becomes; y maps to itself (grey stays grey).
    const auto pb = from_rgb(to_rgb({0, 1, 0}, kr, kb), bt601_kr, bt601_kb);
    const auto pr = from_rgb(to_rgb({0, 0, 1}, kr, kb), bt601_kr, bt601_kb);
    // Luma's 219 steps against chroma's 224.
    constexpr double luma_per_chroma = 219.0 / 224.0;
    return ChromaMatrix{fixed(pb[0] * luma_per_chroma), fixed(pr[0] * luma_per_chroma), fixed(pb[1]), fixed(pr[1]),
                        fixed(pb[2]), fixed(pr[2])};
}

namespace {

void convert_plain(const ChromaMatrix& m, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const int du = in[i + 1] - 128, dv = in[i + 3] - 128;
        const int dy = term(m.yu, m.yv, du, dv);
        const int y0 = in[i], y1 = in[i + 2];
        out[i] = to_byte(y0 + dy);
        out[i + 1] = to_byte(128 + term(m.uu, m.uv, du, dv));
        out[i + 2] = to_byte(y1 + dy);
        out[i + 3] = to_byte(128 + term(m.vu, m.vv, du, dv));
    }
}

void convert(const ChromaMatrix& matrix, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
#ifdef QUORVEL_MATRIX_AVX2
    if (has_avx2()) done = convert_avx2(matrix, in, out, size);
#endif
    convert_plain(matrix, in + done, out + done, size - done);
}

}  // namespace

void convert_to_bt601_scalar(const ChromaMatrix& m, std::span<std::uint8_t> frame) {
    convert_plain(m, frame.data(), frame.data(), frame.size());
}

void convert_to_bt601(const ChromaMatrix& matrix, std::span<std::uint8_t> frame) {
    convert(matrix, frame.data(), frame.data(), frame.size());
}

void convert_to_bt601(const ChromaMatrix& matrix, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    convert(matrix, in.data(), out.data(), std::min(in.size(), out.size()));
}

}  // namespace quorvel::media
