#include "media/video/nv12_frames.hpp"

#include "media/video/idle_frame.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/pipeline_tuning.hpp"
#include "media/video/recode_nv12.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {

Result<std::unique_ptr<Nv12Frames>> Nv12Frames::create(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t fps) {
    auto caps = caps_yuy2(width, height, fps);
    if (!caps) return fail(caps.error());
    gst_caps_set_simple(caps->get(), "format", G_TYPE_STRING, "NV12", nullptr);
    label_bt601(caps->get());
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps->get())) return fail("bad caps: NV12 {}x{}", width, height);

    // Two in the pipeline's queue and one in its sink.
    auto pool = FramePool::create(caps->get(), info.size, 3);
    if (!pool) return fail(pool.error());
    return std::unique_ptr<Nv12Frames>(new Nv12Frames(info, std::move(*caps), std::move(*pool)));
}

GstBufferPtr Nv12Frames::convert(GstBuffer* yuy2) const {
    const std::size_t width = GST_VIDEO_INFO_WIDTH(&info_);
    const std::size_t height = GST_VIDEO_INFO_HEIGHT(&info_);
    GstMapInfo in;
    if (!gst_buffer_map(yuy2, &in, GST_MAP_READ)) return nullptr;
    if (in.size < width * height * 2) {
        gst_buffer_unmap(yuy2, &in);
        return nullptr;
    }
    GstBufferPtr nv12 = pool_.acquire();
    if (!nv12) {
        gst_buffer_unmap(yuy2, &in);
        return nullptr;
    }
    GstBuffer* made = nv12.get();
    GstMapInfo out;
    if (!gst_buffer_map(made, &out, GST_MAP_WRITE)) {
        gst_buffer_unmap(yuy2, &in);
        return nullptr;
    }
    yuy2_to_nv12({in.data, width * 2, width, height},
                 {out.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 0),
                  static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 0)),
                  out.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 1),
                  static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 1))});
    gst_buffer_unmap(made, &out);
    gst_buffer_unmap(yuy2, &in);
    if (is_idle(yuy2)) mark_idle(made);
    return nv12;
}

GstBufferPtr Nv12Frames::recode(const ChromaMatrix& coding, std::span<const std::uint8_t> decoded,
                                std::span<std::uint8_t> recoded) const {
    const std::size_t width = GST_VIDEO_INFO_WIDTH(&info_);
    const std::size_t height = GST_VIDEO_INFO_HEIGHT(&info_);
    if (decoded.size() < width * height * 2 || recoded.size() < width * height * 2) return nullptr;
    GstBufferPtr nv12 = pool_.acquire();
    if (!nv12) return nullptr;
    GstMapInfo out;
    if (!gst_buffer_map(nv12.get(), &out, GST_MAP_WRITE)) return nullptr;
    recode_with_nv12(coding, {decoded.data(), width * 2, width, height}, recoded,
                     {out.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 0),
                      static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 0)),
                      out.data + GST_VIDEO_INFO_PLANE_OFFSET(&info_, 1),
                      static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info_, 1))});
    gst_buffer_unmap(nv12.get(), &out);
    return nv12;
}

}  // namespace quorvel::media
