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

// The idle frame carries a mark that the pipelines' converters and scalers
// copy to what they make of it, so that a sink can tell the idle screen from
// a decoded frame (and keep what it made of it, which never changes).
void mark_idle(GstBuffer* frame);
bool is_idle(GstBuffer* frame);

}  // namespace quorvel::media
