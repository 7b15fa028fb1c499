#pragma once
// The idle screen: one YUY2 frame of the output size, black with the text
// "Quorvel" / "Open the app on your phone" in its centre, shown whenever no
// decoded frame has come for a while.
//
// Rendered once per output. It never fails: when the text cannot be rendered
// the frame is plain black. The frame carries no time stamps, so every copy
// pushed into an output is stamped on arrival like a decoded frame.

#include <cstdint>

#include "media/gst_ptr.hpp"

namespace quorvel::media {

GstBufferPtr render_idle_frame(std::uint32_t width, std::uint32_t height);

// width x height of black YUY2 (16, 128, 16, 128 ...).
GstBufferPtr black_frame(std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::media
