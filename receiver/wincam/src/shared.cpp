/*
 * Scales luma first and chroma second, each by rounding the scaled position down to a source
 * index. Both passes share one column map, which is refilled between them, and both reuse the row
 * just written when the next one comes from the same source row. Equal sizes skip all of this.
 */
#include "shared.hpp"

#include <cstring>
#include <vector>

namespace quorvel::wincam {

bool scale_nv12(const std::uint8_t* src, std::size_t src_len, std::uint32_t src_w, std::uint32_t src_h,
                std::uint8_t* dst, std::size_t dst_len, std::uint32_t dst_w, std::uint32_t dst_h,
                std::size_t dst_pitch) {
    if (src == nullptr || dst == nullptr || dst_pitch < dst_w) return false;
    // Every offset used below stays within these two sizes, so the loops carry no bounds checks.
    if (src_len < packed_nv12_size(src_w, src_h) || dst_len < pitched_nv12_size(dst_h, dst_pitch)) return false;

    const std::size_t sw = src_w, sh = src_h, dw = dst_w, dh = dst_h;
    // Source chroma follows the packed luma directly, while destination chroma starts after `dh`
    // full pitches, padding included.
    const std::uint8_t* src_uv = src + sw * sh;
    std::uint8_t* dst_uv = dst + dh * dst_pitch;

    if (sw == dw && sh == dh) {
        for (std::size_t i = 0; i < sh; ++i) std::memcpy(dst + i * dst_pitch, src + i * sw, sw);
        for (std::size_t i = 0; i < sh / 2; ++i) std::memcpy(dst_uv + i * dst_pitch, src_uv + i * sw, sw);
        return true;
    }

    const std::size_t ch = dh / 2, cw = dw / 2;
    // Any destination pixel needs a source pixel, any chroma pair a source pair.
    if (dw > 0 && dh > 0 && (sw == 0 || sh == 0)) return false;
    // A source one pixel wide or high has a half size of 0, which leaves no chroma pair to pick.
    if (ch > 0 && cw > 0 && (sw < 2 || sh < 2)) return false;

    // For example, 4 columns scaled to 6 give the map 0, 0, 1, 2, 2, 3.
    std::vector<std::uint32_t> xmap(dw);
    for (std::size_t x = 0; x < dw; ++x) xmap[x] = static_cast<std::uint32_t>(x * sw / dw);
    for (std::size_t y = 0; y < dh; ++y) {
        std::uint8_t* to = dst + y * dst_pitch;
        const std::size_t sy = y * sh / dh;
        // Rows that repeat their source row (upscaling) are a plain copy of the row before.
        if (y > 0 && sy == (y - 1) * sh / dh) {
            std::memcpy(to, to - dst_pitch, dw);
            continue;
        }
        const std::uint8_t* from = src + sy * sw;
        for (std::size_t x = 0; x < dw; ++x) to[x] = from[xmap[x]];
    }

    if (cw == 0) return true;
    // The map is big enough to be reused, as `cw` is at most `dw`. Entries are now byte offsets:
    // from 8 columns to 4, `half_w` is 4 and `cw` is 2, so pair 1 is read at (1 * 4 / 2) * 2 = 4.
    const std::size_t half_w = sw / 2, half_h = sh / 2;
    // Chroma moves in whole U, V pairs, two bytes at a time.
    for (std::size_t k = 0; k < cw; ++k) xmap[k] = static_cast<std::uint32_t>((k * half_w / cw) * 2);
    for (std::size_t j = 0; j < ch; ++j) {
        std::uint8_t* to = dst_uv + j * dst_pitch;
        const std::size_t syc = j * half_h / ch;
        if (j > 0 && syc == (j - 1) * half_h / ch) {
            std::memcpy(to, to - dst_pitch, 2 * cw);
            continue;
        }
        const std::uint8_t* from = src_uv + syc * sw;
        for (std::size_t k = 0; k < cw; ++k) std::memcpy(to + 2 * k, from + xmap[k], 2);
    }
    return true;
}

}  // namespace quorvel::wincam
