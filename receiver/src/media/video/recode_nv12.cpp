#include "media/video/recode_nv12.hpp"

#include <algorithm>

namespace quorvel::media {
namespace {

// Even, and small enough that a band of a 1080p frame and its planes stay in
// the second-level cache between the two steps.
constexpr std::size_t band_rows = 16;

}  // namespace

void recode_with_nv12(const ChromaMatrix& coding, const Yuy2Picture& source, std::span<std::uint8_t> recoded,
                      const Nv12Target& target) {
    const std::size_t row_bytes = source.width * 2;
    const std::size_t rows = std::min(source.height, recoded.size() / std::max<std::size_t>(row_bytes, 1));
    for (std::size_t row = 0; row < rows; row += band_rows) {
        const std::size_t count = std::min(band_rows, rows - row);
        std::uint8_t* out = recoded.data() + row * row_bytes;
        for (std::size_t i = 0; i < count; ++i)
            convert_to_bt601(coding, {source.data + (row + i) * source.stride, row_bytes}, {out + i * row_bytes, row_bytes});
        yuy2_to_nv12({out, row_bytes, source.width, count},
                     {target.y + row * target.y_stride, target.y_stride, target.uv + (row / 2) * target.uv_stride,
                      target.uv_stride});
    }
}

}  // namespace quorvel::media
