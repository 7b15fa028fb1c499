#include "media/wincam/feed_sample.hpp"

#include <gst/video/video.h>

namespace quorvel::media {
namespace {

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

void write_nv12_sample(FrameFeedWriter& writer, GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps == nullptr || buffer == nullptr) return;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12) return;

    MappedFrame frame;
    if (!frame.map(&info, buffer)) return;
    const gint y_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 0);
    const gint uv_stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame.get(), 1);
    if (y_stride <= 0 || uv_stride <= 0) return;
    Nv12Planes planes;
    planes.width = static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(frame.get()));
    planes.height = static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(frame.get()));
    planes.y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 0));
    planes.y_stride = static_cast<std::size_t>(y_stride);
    planes.uv = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame.get(), 1));
    planes.uv_stride = static_cast<std::size_t>(uv_stride);
    writer.write_planes(planes);
}

}  // namespace quorvel::media
