#pragma once
// Brings a decoded YUY2 frame coded with another colour matrix to the
// receiver's own: BT.601, limited range. Decoders label HD pictures BT.709;
// every later step (looks, snapshots, the preview, the model's input, the
// camera feed) reads BT.601, so such a frame is converted once, in place,
// right after it is decoded.
//
// Both codings share the limited range, so grey stays grey: luma moves by a
// term of the pair's chroma, and chroma is mixed linearly. The six weights are
// 2.14 fixed point, and every sum is rounded once:
//   d(a, b) = (a (U - 128) + b (V - 128) + 8192) >> 14   (floor shift)
//   Y0 += d(yu, yv), Y1 += d(yu, yv), U = 128 + d(uu, uv), V = 128 + d(vu, vv),
// each result clamped to 0..255. The vector loop gives exactly these bytes.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::media {

struct ChromaMatrix {
    std::int16_t yu, yv;  // luma's weights of U - 128 and V - 128
    std::int16_t uu, uv;
    std::int16_t vu, vv;
    friend bool operator==(const ChromaMatrix&, const ChromaMatrix&) = default;
};

// The weights that take a limited-range picture coded with the luma weights
// kr and kb (BT.709: 0.2126, 0.0722) to BT.601; none when it already is BT.601.
std::optional<ChromaMatrix> matrix_to_bt601(double kr, double kb);

// Every whole group Y0, U, Y1, V of the frame, in place; a trailing part group
// is left alone. Uses 256-bit vectors when the processor has them.
void convert_to_bt601(const ChromaMatrix& matrix, std::span<std::uint8_t> frame);
// The same from `in` into `out` (as far as the shorter reaches): the
// frame path converts a decoded frame it may not change into a frame of its
// own in the one pass.
void convert_to_bt601(const ChromaMatrix& matrix, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
// The plain rule the vector loop must equal.
void convert_to_bt601_scalar(const ChromaMatrix& matrix, std::span<std::uint8_t> frame);

}  // namespace quorvel::media
