#pragma once
// Hands a camera-pipeline sample to the frame feed. GStreamer pads NV12 rows
// (to a multiple of 4 bytes, or to whatever a video meta says), while the feed
// keeps rows of exactly the picture's width, so the planes are copied row by
// row from the sample's real strides; a width that is not a multiple of 4 is
// then not sheared.

#include <cstdint>
#include <functional>
#include <vector>

#include <gst/gst.h>

#include "media/wincam/feed_writer.hpp"

namespace quorvel::media {

// Calls `use` with the planes of an NV12 sample, mapped for the call; false
// (and no call) for a sample of another format, without caps or with a
// buffer too small for its caps.
bool with_nv12_planes(GstSample* sample, const std::function<void(const Nv12Planes&)>& use);

// An NV12 picture kept with rows of exactly its width.
struct TightNv12 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    static TightNv12 copy_of(const Nv12Planes& planes);
    Nv12Planes planes() const;
};

// Writes an NV12 sample; a sample of another format, without caps or with a
// buffer too small for its caps is dropped.
void write_nv12_sample(FrameFeedWriter& writer, GstSample* sample);

}  // namespace quorvel::media
