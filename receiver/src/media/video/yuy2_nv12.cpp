/*
 * Splits packed YUY2 rows into the luma and interleaved chroma planes of NV12. In each row the
 * even bytes are luma and the odd bytes alternate U and V, which is already NV12's order, so the
 * work is only separating the two. convert walks the rows and passes a null chroma pointer for the
 * odd ones; a vector helper does the front of the row and reports how far it got, and row_plain
 * finishes the rest.
 */
#include "media/video/yuy2_nv12.hpp"

#include <immintrin.h>

namespace quorvel::media {
namespace {

// Pixels [from, width) of one row: luma always, chroma when `uv` is set.
void row_plain(const std::uint8_t* in, std::size_t from, std::size_t width, std::uint8_t* y, std::uint8_t* uv) {
    // Each step takes one pixel pair, stored as Y U Y V: at x = 2, bytes 4 and 6 go to y[2] and
    // y[3], bytes 5 and 7 to uv[2] and uv[3]. `from` must be even, or U and V would swap; the
    // vector helpers return multiples of 32 or 16.
    for (std::size_t x = from; x < width; x += 2) {
        y[x] = in[2 * x];
        y[x + 1] = in[2 * x + 2];
        if (uv != nullptr) {
            uv[x] = in[2 * x + 1];
            uv[x + 1] = in[2 * x + 3];
        }
    }
}

// 32 pixels a step; returns how many pixels it did.
__attribute__((target("avx2"))) std::size_t row_avx2(const std::uint8_t* in, std::size_t width, std::uint8_t* y,
                                                      std::uint8_t* uv) {
    // Seen as little-endian 16-bit values, each holds luma in its low byte and chroma in its high
    // byte. Without the mask, packus would saturate instead of keeping the luma.
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    std::size_t x = 0;
    // A step reads 64 bytes and writes 32 to a plane, so it runs only when that many pixels
    // remain. A width of 1000 gets 31 steps, and the last 8 pixels are left to row_plain.
    for (; x + 32 <= width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32));
        // packus works within 128-bit lanes; the permute puts the quarters back in order.
        const __m256i luma = _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
        // 0xD8 selects quarters 0, 2, 1, 3, turning a, b, a, b into a, a, b, b.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permute4x64_epi64(luma, 0xD8));
        if (uv != nullptr) {
            // The logical shift clears the high byte, so chroma needs no mask.
            const __m256i chroma = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_permute4x64_epi64(chroma, 0xD8));
        }
    }
    return x;
}

// 16 pixels a step in SSE2, which every x86-64 processor has; returns how
// many pixels it did.
std::size_t row_sse2(const std::uint8_t* in, std::size_t width, std::uint8_t* y, std::uint8_t* uv) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
        // A 128-bit register is a single lane, so packus already yields a's pixels before b's and
        // no permute is needed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes)));
        if (uv != nullptr)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                             _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    return x;
}

enum class Route { Plain, Sse2, Avx2 };

template <Route Steps>
void convert(const Yuy2Picture& source, const Nv12Target& target) {
    // Rounding down keeps the pair loop inside the row.
    const std::size_t width = source.width & ~std::size_t{1};
    for (std::size_t row = 0; row < source.height; ++row) {
        const std::uint8_t* in = source.data + row * source.stride;
        std::uint8_t* y = target.y + row * target.y_stride;
        // Rows 0, 2 and 4 of a five-row picture fill chroma rows 0, 1 and 2.
        std::uint8_t* uv = row % 2 == 0 ? target.uv + (row / 2) * target.uv_stride : nullptr;
        std::size_t done = 0;
        if constexpr (Steps == Route::Avx2) done = row_avx2(in, width, y, uv);
        if constexpr (Steps == Route::Sse2) done = row_sse2(in, width, y, uv);
        row_plain(in, done, width, y, uv);
    }
}

}  // namespace

void yuy2_to_nv12_plain(const Yuy2Picture& source, const Nv12Target& target) {
    convert<Route::Plain>(source, target);
}

void yuy2_to_nv12_sse2(const Yuy2Picture& source, const Nv12Target& target) { convert<Route::Sse2>(source, target); }

void yuy2_to_nv12(const Yuy2Picture& source, const Nv12Target& target) {
    // Asked once and kept. The AVX2 route must stay behind this check, since a processor without
    // it would fault on its instructions.
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide)
        convert<Route::Avx2>(source, target);
    else
        convert<Route::Sse2>(source, target);
}

}  // namespace quorvel::media
