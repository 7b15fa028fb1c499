#pragma once
// The recode of a decoded frame into the receiver's own coding and the NV12
// picture of the result, made in one pass over the frame.
//
// When no effect changes the frame after its recode, the camera's NV12
// picture is the recoded frame split into planes. Splitting each step's
// recoded bytes while they are still in registers spares the second read of
// the whole frame. The bytes are those of convert_to_bt601 followed by
// yuy2_to_nv12: the vector step is the recode's own, and the split is done
// the same way.

#include <cstdint>
#include <span>

#include "media/effects/colour_matrix.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {

// `source` recoded into `recoded` (rows of source.width x 2 bytes, no gap)
// and split into `target`. source.width must be even.
void recode_with_nv12(const ChromaMatrix& coding, const Yuy2Picture& source, std::span<std::uint8_t> recoded,
                      const Nv12Target& target);

}  // namespace quorvel::media
