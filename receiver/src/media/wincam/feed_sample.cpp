/*
 * Gives access to the planes of an NV12 GStreamer sample, either lent for the length of a callback
 * or copied into a buffer without row padding. with_nv12_planes checks and maps the sample, and
 * write_nv12_sample uses it to pass the planes straight to the feed writer. TightNv12 is for a
 * picture that must outlive the mapping, and hands it back in the same Nv12Planes form.
 */
#include "media/wincam/feed_sample.hpp"

#include <algorithm>

#include <gst/video/video.h>

namespace quorvel::media {
namespace {

// Unmaps on every way out, including an exception from the callback, but only if mapping
// succeeded.
class MappedFrame {
public:
    bool map(GstVideoInfo* info, GstBuffer* buffer) {
        mapped_ = gst_video_frame_map(&frame_, info, buffer, GST_MAP_READ);
        return mapped_;
    }
    ~MappedFrame() {
        if (mapped_) gst_video_frame_unmap(&frame_);
    }
    GstVideoFrame* get() { return &frame_; }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

}  // namespace

bool with_nv12_planes(GstSample* sample, const std::function<void(const Nv12Planes&)>& use) {
    // Both getters lend what the sample owns, so nothing is released here.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr) return false;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12) return false;

    MappedFrame frame;
    if (!frame.map(&info, buffer)) return false;
    const gint y_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0);
    const gint uv_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 1);
    // GStreamer strides are signed; a negative one would turn into a huge offset in the casts
    // below.
    if (y_stride <= 0 || uv_stride <= 0) return false;
    Nv12Planes planes;
    planes.width = static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(frame.get()));
    planes.height = static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(frame.get()));
    planes.y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 0));
    planes.y_stride = static_cast<std::size_t>(y_stride);
    planes.uv = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 1));
    planes.uv_stride = static_cast<std::size_t>(uv_stride);
    // The pointers die with the mapping on return, so `use` must not keep them.
    use(planes);
    return true;
}

void write_nv12_sample(FrameFeedWriter& writer, GstSample* sample) {
    with_nv12_planes(sample, [&](const Nv12Planes& planes) { writer.write_planes(planes); });
}

TightNv12 TightNv12::copy_of(const Nv12Planes& planes) {
    TightNv12 copy{planes.width, planes.height, {}};
    const std::size_t w = planes.width, h = planes.height;
    // The size is kept but the bytes stay empty, which planes() turns into an empty picture.
    if (planes.y_stride < w || planes.uv_stride < w) return copy;
    // Luma first, then half as many chroma rows of the same byte width: 6 x 4 takes 24 + 12 = 36
    // bytes.
    copy.bytes.resize(w * h + w * (h / 2));
    for (std::size_t row = 0; row < h; ++row)
        std::copy_n(planes.y + row * planes.y_stride, w, copy.bytes.data() + row * w);
    for (std::size_t row = 0; row < h / 2; ++row)
        std::copy_n(planes.uv + row * planes.uv_stride, w, copy.bytes.data() + w * h + row * w);
    return copy;
}

Nv12Planes TightNv12::planes() const {
    Nv12Planes planes;
    // Also covers a size changed without its bytes. The casts keep the products from wrapping at
    // 32 bits.
    if (bytes.size() < std::size_t{width} * height + std::size_t{width} * (height / 2)) return planes;
    planes.width = width;
    planes.height = height;
    // These point into `bytes`, so they hold only while this object lives and the vector is
    // unchanged.
    planes.y = bytes.data();
    planes.y_stride = width;
    planes.uv = bytes.data() + std::size_t{width} * height;
    planes.uv_stride = width;
    return planes;
}

}  // namespace quorvel::media
