/*
 * Makes NV12 pictures in pooled buffers, either from a whole YUY2 frame or through a draft that
 * the caller fills. Both ways go through draft(), which maps a buffer and works out its plane
 * addresses from the video info set up by create. The mapping is closed once, by finish() or by
 * the draft's destructor.
 */
#include "media/video/nv12_frames.hpp"

#include "media/video/idle_frame.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {

Result<std::unique_ptr<Nv12Frames>> Nv12Frames::create(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t fps) {
    auto caps = caps_yuy2(width, height, fps);
    if (!caps) return fail(caps.error());
    // The format must change before the video info is read, because the buffer size and plane
    // layout come from it: 1920 x 1080 takes 3110400 bytes as NV12 and 4147200 as YUY2.
    gst_caps_set_simple(caps->get(), "format", G_TYPE_STRING, "NV12", nullptr);
    label_bt601(caps->get());
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps->get())) return fail("bad caps: NV12 {}x{}", width, height);

    // Two in the pipeline's queue and one in its sink.
    auto pool = FramePool::create(caps->get(), info.size, 3);
    if (!pool) return fail(pool.error());
    return std::unique_ptr<Nv12Frames>(new Nv12Frames(info, std::move(*caps), std::move(*pool)));
}

// Moving empties the other draft's buffer_, so its destructor does not unmap what this one now
// holds.
Nv12Draft::Nv12Draft(Nv12Draft&& other) noexcept
    : buffer_(std::move(other.buffer_)), map_(other.map_), target_(other.target_) {}

Nv12Draft::~Nv12Draft() {
    if (buffer_) gst_buffer_unmap(buffer_.get(), &map_);
}

// Unmapped before it is handed over, so the pointers in target() must not be used afterwards. A
// second call returns null.
GstBufferPtr Nv12Draft::finish() {
    if (buffer_) gst_buffer_unmap(buffer_.get(), &map_);
    return std::move(buffer_);
}

std::optional<Nv12Draft> Nv12Frames::draft() const {
    GstBufferPtr buffer = pool_.acquire();
    if (!buffer) return std::nullopt;
    GstMapInfo map;
    if (!gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) return std::nullopt;
    const Nv12Target target{map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 0),
                            static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 0)),
                            map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 1),
                            static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 1))};
    return Nv12Draft(std::move(buffer), map, target);
}

GstBufferPtr Nv12Frames::convert(GstBuffer* yuy2) const {
    const std::size_t width = GST_VIDEO_INFO_WIDTH(&info_);
    const std::size_t height = GST_VIDEO_INFO_HEIGHT(&info_);
    GstMapInfo in;
    if (!gst_buffer_map(yuy2, &in, GST_MAP_READ)) return nullptr;
    GstBufferPtr nv12;
    // A shorter frame would be read past its end. This failure and a missing draft both fall
    // through to the unmap below with nv12 still null.
    if (in.size >= width * height * 2) {
        if (std::optional<Nv12Draft> picture = draft()) {
            yuy2_to_nv12({in.data, width * 2, width, height}, picture->target());
            nv12 = picture->finish();
        }
    }
    gst_buffer_unmap(yuy2, &in);
    // yuy2_to_nv12 sees only pixels, so the mark has to be carried over by hand.
    if (nv12 && is_idle(yuy2)) mark_idle(nv12.get());
    return nv12;
}

}  // namespace quorvel::media
