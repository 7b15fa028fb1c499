#pragma once
// The decoder's I420 picture made into the output's YUY2 frame in our
// coding and, when the camera takes it, the camera's NV12 picture of that
// frame, in one pass over the picture.
//
// The bytes are those of GStreamer's converter from I420 to YUY2 (both rows
// of a pair take the chroma of their one chroma row; an odd last row takes
// the last), then convert_to_bt601 when a coding is given, then
// yuy2_to_nv12. Both rows of a pair share their chroma, so its recode is
// worked out once for the two; each step's bytes are written to the frame
// and to the planes while they are in registers, which spares the converter's
// pass and the recode's read of the whole frame.

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/effects/colour_matrix.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {

struct I420Picture {
    const std::uint8_t* y = nullptr;
    std::size_t y_stride = 0;
    const std::uint8_t* u = nullptr;  // (height + 1) / 2 rows of width / 2
    std::size_t u_stride = 0;
    const std::uint8_t* v = nullptr;
    std::size_t v_stride = 0;
    std::size_t width = 0;  // even
    std::size_t height = 0;
};

// `source` into `yuy2` (rows of width x 2 bytes, no gap; as many rows as it
// holds), recoded with `coding` unless it is null, and split into `nv12`
// unless it is null. Uses 256-bit vectors where the processor has them.
void i420_to_yuy2(const I420Picture& source, const ChromaMatrix* coding, std::span<std::uint8_t> yuy2,
                  const Nv12Target* nv12);

// The plain route, row by row through the routines it must equal.
void i420_to_yuy2_plain(const I420Picture& source, const ChromaMatrix* coding, std::span<std::uint8_t> yuy2,
                        const Nv12Target* nv12);

}  // namespace quorvel::media
