#pragma once
// Hands a camera-pipeline sample to the frame feed. GStreamer pads NV12 rows
// (to a multiple of 4 bytes, or to whatever a video meta says), while the feed
// keeps rows of exactly the picture's width, so the planes are copied row by
// row from the sample's real strides; a width that is not a multiple of 4 is
// then not sheared.

#include <gst/gst.h>

#include "media/wincam/feed_writer.hpp"

namespace quorvel::media {

// Writes an NV12 sample; a sample of another format, without caps or with a
// buffer too small for its caps is dropped.
void write_nv12_sample(FrameFeedWriter& writer, GstSample* sample);

}  // namespace quorvel::media
