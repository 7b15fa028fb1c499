/*
 * Recodes YUY2 groups to BT.601 with six fixed-point weights. The weights come from sending one
 * unit of each chroma axis through RGB and back; the conversion then applies them in 32-byte
 * blocks where AVX2 is present and leaves the remainder to the plain loop. The scalar entry point
 * goes through the plain loop alone, so the two paths can be compared.
 */
#include "media/effects/colour_matrix.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "media/effects/bt601_avx2.hpp"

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

// Fits 16 bits only for weights from -2 up to just below 2; 1.0 becomes 16384.
std::int16_t fixed(double weight) { return static_cast<std::int16_t>(std::lround(weight * 16384)); }

// Ties round upward: a sum of -8192 gives 0, while -8193 gives -1.
inline int term(int a, int b, int du, int dv) { return (a * du + b * dv + 8192) >> 14; }

inline std::uint8_t to_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

#ifdef QUORVEL_BT601_AVX2
#define QUORVEL_MATRIX_AVX2 1

// 32 bytes (eight pairs) at a time.
__attribute__((target("avx2"))) std::size_t convert_avx2(const ChromaMatrix& m, const std::uint8_t* in, std::uint8_t* out,
                                                          std::size_t size) {
    const Bt601Avx2 recode(m);
    std::size_t done = 0;
    // Each block is loaded whole before it is stored, so `in` and `out` may be the same buffer. Of
    // 70 bytes this takes 64.
    for (; done + 32 <= size; done += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done),
                            recode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done))));
    return done;
}

bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

}  // namespace

std::optional<ChromaMatrix> matrix_to_bt601(double kr, double kb) {
    // The tolerance lets weights that differ from BT.601 only by floating-point error count as
    // equal.
    if (std::abs(kr - bt601_kr) < 1e-6 && std::abs(kb - bt601_kb) < 1e-6) return std::nullopt;
    // Columns: what a unit of pb and of pr becomes; y maps to itself (grey stays grey).
    const auto pb = from_rgb(to_rgb({0, 1, 0}, kr, kb), bt601_kr, bt601_kb);
    const auto pr = from_rgb(to_rgb({0, 0, 1}, kr, kb), bt601_kr, bt601_kb);
    // Luma's 219 steps against chroma's 224.
    constexpr double luma_per_chroma = 219.0 / 224.0;
    // For BT.709, pb[0] is about 0.10158, so yu = 0.10158 * 219 / 224 * 16384, rounded to 1627;
    // pb[1], about 0.98985, gives uu = 16218.
    return ChromaMatrix{fixed(pb[0] * luma_per_chroma), fixed(pr[0] * luma_per_chroma), fixed(pb[1]), fixed(pr[1]),
                        fixed(pb[2]), fixed(pr[2])};
}

namespace {

void convert_plain(const ChromaMatrix& m, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const int du = in[i + 1] - 128, dv = in[i + 3] - 128;
        const int dy = term(m.yu, m.yv, du, dv);
        // Both lumas are read before the first write, which may land on the same bytes.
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
    // `done` is a multiple of 32, so the plain loop resumes at the start of a group.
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
