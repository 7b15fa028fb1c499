#pragma once
// The mark of a decoded frame made ready for the output before the decoder's
// appsink took it: already in the output's coding, its time stamps cleared,
// and, when the camera takes NV12 and no effect was to change the frame, with
// the camera's picture of it made in the same pass.
//
// Only there, while the frame is still the pipeline's alone, can it be
// changed in place; inside the appsink's callback the sink holds a second
// reference, so changing it would first cost a copy of the whole frame. The
// mark carries the camera's picture to the callback. Converters do not copy
// it to what they make of the frame, and a frame going back to its pool
// loses it.

#include <optional>

#include "media/gst_ptr.hpp"

namespace quorvel::media {

// Marks `frame` (writable) as prepared, with the camera's picture or none.
bool is_prepared(GstBuffer* frame);
void mark_prepared(GstBuffer* frame, GstBufferPtr camera_picture);

// None when `frame` carries no mark; otherwise the camera's picture it
// carried (taken out of the mark, so it goes to the camera as soon as it may),
// or a null picture when it had none or it was taken before.
std::optional<GstBufferPtr> take_prepared(GstBuffer* frame);

}  // namespace quorvel::media
