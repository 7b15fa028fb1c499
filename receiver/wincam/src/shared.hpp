#pragma once
// The camera's NV12 scaler: nearest-neighbour from a tightly packed NV12
// picture (the feed's and the placeholder's layout) into a sample buffer whose
// rows are `dst_pitch` bytes apart.
//
// The buffers on both sides are foreign, so the sizes are checked against the
// lengths before anything is read or written: a call that would reach outside
// either buffer writes nothing and returns false. Chroma is mapped on the half
// sizes, so a U, V pair is always taken whole, and no aspect correction is
// made. Bytes of a destination row beyond `dst_w` (pitch padding) are never
// touched.

#include <cstddef>
#include <cstdint>

namespace quorvel::wincam {

// Bytes of a packed NV12 picture: w x h luma, then h / 2 rows of w bytes.
constexpr std::size_t packed_nv12_size(std::uint32_t w, std::uint32_t h) {
    return std::size_t{w} * h + std::size_t{h / 2} * w;
}

// Bytes of a pitched NV12 picture of h rows: h luma rows, then h / 2 chroma rows.
constexpr std::size_t pitched_nv12_size(std::uint32_t h, std::size_t pitch) {
    return std::size_t{h} * pitch + std::size_t{h / 2} * pitch;
}

// Equal sizes are whole-row copies; other sizes use a column map made once per
// call. A scaled source needs at least 2 x 2 pixels (a whole chroma pair).
bool scale_nv12(const std::uint8_t* src, std::size_t src_len, std::uint32_t src_w, std::uint32_t src_h,
                std::uint8_t* dst, std::size_t dst_len, std::uint32_t dst_w, std::uint32_t dst_h,
                std::size_t dst_pitch);

}  // namespace quorvel::wincam
