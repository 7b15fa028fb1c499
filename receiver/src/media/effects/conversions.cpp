#include "media/effects/conversions.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quorvel::media {
namespace {

std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(round_half_away(value), 0, 255));
}

// Each product of the conversion for every byte value: the same single float
// operations as written out, looked up instead of repeated per pixel.
struct Bt601Terms {
    std::array<float, 256> luma, v_red, u_green, v_green, u_blue;
};

const Bt601Terms& bt601_terms() {
    static const Bt601Terms terms = [] {
        Bt601Terms t;
        for (int i = 0; i < 256; ++i) {
            const auto centred = static_cast<float>(i - 128);
            t.luma[i] = (static_cast<float>(i) - 16.0f) * 1.164f;
            t.v_red[i] = centred * 1.596f;
            t.u_green[i] = centred * -0.392f;
            t.v_green[i] = centred * -0.813f;
            t.u_blue[i] = centred * 2.017f;
        }
        return t;
    }();
    return terms;
}

#if defined(__SSE2__)
// to_byte on four lanes: truncated, then a fraction of at least a half moved
// away from zero, as round_half_away does; the packs that follow clamp.
inline __m128i rounded_half_away(__m128 v) {
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    // The compares give -1 where true: up subtracts it, down adds it.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(rest, _mm_set1_ps(-0.5f)));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

// Eight pixels (four whole pairs at `in`) as `channels`-byte pixels at
// `out`, with the terms of bt601_terms worked out in the lanes by the same
// float operations, so the bytes are the plain loop's.
template <std::size_t channels>
void eight_pixels(const std::uint8_t* in, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_unpacklo_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), zero);
    const __m128i bytes_hi = _mm_unpackhi_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), zero);
    alignas(16) std::uint8_t planes[3][16];
    for (int half = 0; half < 2; ++half) {
        // Two pairs: Y0 U Y1 V Y0 U Y1 V as 32-bit lanes, luma of each pixel and the chroma of its pair.
        const __m128i g = half == 0 ? bytes : bytes_hi;
        const __m128i lo = _mm_unpacklo_epi16(g, zero), hi = _mm_unpackhi_epi16(g, zero);
        const __m128 y = _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi),
                                                                       _MM_SHUFFLE(2, 0, 2, 0))));
        const __m128 u = _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi),
                                                                       _MM_SHUFFLE(1, 1, 1, 1))));
        const __m128 v = _mm_cvtepi32_ps(_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi),
                                                                       _MM_SHUFFLE(3, 3, 3, 3))));
        const __m128 l = _mm_mul_ps(_mm_sub_ps(y, _mm_set1_ps(16.0f)), _mm_set1_ps(1.164f));
        const __m128 uc = _mm_sub_ps(u, _mm_set1_ps(128.0f)), vc = _mm_sub_ps(v, _mm_set1_ps(128.0f));
        const __m128 red = _mm_add_ps(l, _mm_mul_ps(vc, _mm_set1_ps(1.596f)));
        const __m128 green = _mm_add_ps(_mm_add_ps(_mm_mul_ps(uc, _mm_set1_ps(-0.392f)), l),
                                        _mm_mul_ps(vc, _mm_set1_ps(-0.813f)));
        const __m128 blue = _mm_add_ps(l, _mm_mul_ps(uc, _mm_set1_ps(2.017f)));
        const __m128 values[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c) {
            const __m128i w = rounded_half_away(values[c]);
            const __m128i b = _mm_packus_epi16(_mm_packs_epi32(w, w), zero);
            const int four = _mm_cvtsi128_si32(b);
            std::memcpy(&planes[c][4 * half], &four, 4);
        }
    }
    for (int k = 0; k < 8; ++k)
        for (std::size_t c = 0; c < 3; ++c) out[channels * k + c] = planes[c][k];
}
#endif

// The pixels as RGB (three bytes) or RGBA (four, A = 255).
template <std::size_t channels>
std::vector<std::uint8_t> yuy2_to(std::span<const std::uint8_t> data, std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> out(width * height * channels, 0);
    if constexpr (channels == 4)
        for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;

    const Bt601Terms& t = bt601_terms();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + y * width * channels;
        // Pairs start at each row's first pixel; a row of odd width ends with
        // a group that reaches into the next row.
        std::size_t x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= width && 2 * (y * width + x) + 16 <= data.size(); x += 8, row += 8 * channels)
            eight_pixels<channels>(data.data() + 2 * (y * width + x), row);
#endif
        for (; x < width; x += 2, row += 2 * channels) {
            const std::size_t p = 2 * (y * width + x);
            if (p + 3 >= data.size()) return out;  // every later group lies further out
            const float red = t.v_red[data[p + 3]];
            const float green_u = t.u_green[data[p + 1]];
            const float green_v = t.v_green[data[p + 3]];
            const float blue = t.u_blue[data[p + 1]];
            const std::size_t pixels = std::min<std::size_t>(2, width - x);
            for (std::size_t k = 0; k < pixels; ++k) {
                const float l = t.luma[data[p + 2 * k]];
                row[channels * k + 0] = to_byte(l + red);
                row[channels * k + 1] = to_byte((green_u + l) + green_v);
                row[channels * k + 2] = to_byte(l + blue);
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> yuy2_to_rgba(std::span<const std::uint8_t> data, std::size_t width,
                                       std::size_t height) {
    return yuy2_to<4>(data, width, height);
}

std::vector<std::uint8_t> yuy2_to_rgb(std::span<const std::uint8_t> data, std::size_t width, std::size_t height) {
    return yuy2_to<3>(data, width, height);
}

std::vector<std::uint8_t> scale_yuy2(std::span<const std::uint8_t> data, std::size_t src_width,
                                     std::size_t src_height, std::size_t dst_width,
                                     std::size_t dst_height) {
    const std::size_t size = dst_width * 2 * dst_height;
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = (i % 2) == 0 ? 16 : 128;

    const std::uint64_t src_row = std::uint64_t{src_width} * 2;
    if (src_width < 2 || src_height < 1 || data.size() < src_row * src_height) return out;

    const std::uint64_t src_pairs = src_width / 2;
    const std::uint64_t dst_pairs = dst_width / 2;
    for (std::uint64_t j = 0; j < dst_height; ++j) {
        const std::uint8_t* src = data.data() + (j * src_height / dst_height) * src_row;
        std::uint8_t* dst = out.data() + j * dst_width * 2;
        for (std::uint64_t g = 0; g < dst_pairs; ++g)
            std::memcpy(dst + g * 4, src + (g * src_pairs / dst_pairs) * 4, 4);
    }
    return out;
}

}  // namespace quorvel::media
