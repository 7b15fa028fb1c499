#pragma once
// An NV12 picture buffer with padded rows: a media buffer that also locks in
// two dimensions. Every byte starts as `padding_byte`.

#include "mf/sample.hpp"

namespace quorvel::mf::detail {

// A new buffer with one reference, or null when memory runs out.
IMFMediaBuffer* make_nv12_buffer(UINT32 width, UINT32 height, UINT32 pitch) noexcept;

}  // namespace quorvel::mf::detail
