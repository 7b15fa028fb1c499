#include "media/video/recode_nv12.hpp"

#include <algorithm>
#include <optional>

#include "media/effects/bt601_avx2.hpp"

namespace quorvel::media {
namespace {

#ifdef QUORVEL_BT601_AVX2
// 32 pixels of one row a step: recoded, stored, and split from the same
// registers; the split is yuy2_to_nv12's. Returns how many pixels it did.
__attribute__((target("avx2"))) std::size_t row_avx2(const Bt601Avx2& recode, const std::uint8_t* in,
                                                      std::size_t width, std::uint8_t* out, std::uint8_t* y,
                                                      std::uint8_t* uv) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = recode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x)));
        const __m256i b = recode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x + 32), b);
        // packus works within 128-bit lanes; the permute puts the quarters back in order.
        const __m256i luma = _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm256_permute4x64_epi64(luma, 0xD8));
        if (uv != nullptr) {
            const __m256i chroma = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_permute4x64_epi64(chroma, 0xD8));
        }
    }
    return x;
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

}  // namespace

void recode_with_nv12(const ChromaMatrix& coding, const Yuy2Picture& source, std::span<std::uint8_t> recoded,
                      const Nv12Target& target) {
    const std::size_t width = source.width & ~std::size_t{1};
    const std::size_t row_bytes = source.width * 2;
    const std::size_t rows = std::min(source.height, recoded.size() / std::max<std::size_t>(row_bytes, 1));
#ifdef QUORVEL_BT601_AVX2
    std::optional<Bt601Avx2> recode;
    if (has_avx2()) recode.emplace(coding);
#endif
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t* in = source.data + row * source.stride;
        std::uint8_t* out = recoded.data() + row * row_bytes;
        std::uint8_t* y = target.y + row * target.y_stride;
        std::uint8_t* uv = row % 2 == 0 ? target.uv + (row / 2) * target.uv_stride : nullptr;
        std::size_t done = 0;
#ifdef QUORVEL_BT601_AVX2
        if (recode) done = row_avx2(*recode, in, width, out, y, uv);
#endif
        // The rest of the row, while it is in the cache, by the plain routes;
        // a chroma row comes from its even row only.
        if (done == width) continue;
        convert_to_bt601(coding, {in + 2 * done, 2 * (width - done)}, {out + 2 * done, 2 * (width - done)});
        yuy2_to_nv12({out + 2 * done, row_bytes, width - done, 1}, {y + done, 0, uv != nullptr ? uv + done : nullptr, 0});
    }
}

}  // namespace quorvel::media
