#pragma once
// The camera pipeline's conversion of our YUY2 frames into NV12, done in the
// frame path itself: GStreamer's converter has no direct route between these
// two formats and goes through a wide intermediate line, several times the
// cost of this one pass.
//
// The result equals what the camera pipeline's converter makes with no chroma
// resampling: every luma byte is copied, and each chroma row of the NV12
// picture is the chroma of the even row above it (the odd rows' chroma is
// dropped). Widths must be even (YUY2 stores whole pixel pairs); an odd
// height gets its last chroma row from its last row.

#include <cstddef>
#include <cstdint>

namespace quorvel::media {

struct Yuy2Picture {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;  // bytes from one row to the next, at least width x 2
    std::size_t width = 0;   // even
    std::size_t height = 0;
};

// NV12 planes to write into: height rows of luma, (height + 1) / 2 rows of
// interleaved U, V, each at least width bytes long.
struct Nv12Target {
    std::uint8_t* y = nullptr;
    std::size_t y_stride = 0;
    std::uint8_t* uv = nullptr;
    std::size_t uv_stride = 0;
};

// The 256-bit route where the processor has it, the 128-bit one (SSE2,
// which every x86-64 processor has) otherwise.
void yuy2_to_nv12(const Yuy2Picture& source, const Nv12Target& target);

// The plain route, a byte at a time, which the others must equal.
void yuy2_to_nv12_plain(const Yuy2Picture& source, const Nv12Target& target);
// The 128-bit route alone.
void yuy2_to_nv12_sse2(const Yuy2Picture& source, const Nv12Target& target);

}  // namespace quorvel::media
