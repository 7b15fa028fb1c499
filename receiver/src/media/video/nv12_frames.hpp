#pragma once
// Nv12Frames: the NV12 pictures a camera pipeline is fed with when its
// picture has the output's size, made from the output's YUY2 frames by
// yuy2_to_nv12 into buffers of a pool of their own.
//
// The camera pipeline's scaler and converter then have nothing to do and let
// the buffers through untouched, so the frame costs one pass of our own
// instead of GStreamer's conversion, and what reaches the sink is the same.
// The frame path may also make a picture itself, in a pass it makes over the
// frame anyway, through a draft. The pool grows as needed and recycles
// buffers once the pipeline lets go of them; the idle screen's mark goes with
// its conversion.

#include <cstdint>
#include <memory>
#include <optional>

#include <gst/video/video.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/frame_pool.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {

// A buffer of the pool mapped for writing while the picture is made into its
// planes; finish() hands it over, and a draft dropped unfinished gives it
// back.
class Nv12Draft {
public:
    Nv12Draft(Nv12Draft&& other) noexcept;
    Nv12Draft& operator=(Nv12Draft&&) = delete;
    ~Nv12Draft();

    const Nv12Target& target() const { return target_; }
    GstBufferPtr finish();

private:
    friend class Nv12Frames;
    Nv12Draft(GstBufferPtr buffer, const GstMapInfo& map, const Nv12Target& target)
        : buffer_(std::move(buffer)), map_(map), target_(target) {}

    GstBufferPtr buffer_;  // null once finished or moved from
    GstMapInfo map_;
    Nv12Target target_;
};

class Nv12Frames {
public:
    // For width (even) x height frames at `fps`. Errors: "bad caps: {}",
    // "starting a frame pool".
    static Result<std::unique_ptr<Nv12Frames>> create(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t fps);

    Nv12Frames(const Nv12Frames&) = delete;
    Nv12Frames& operator=(const Nv12Frames&) = delete;

    // The caps of the buffers: the YUY2 caps of the output with NV12 as format.
    GstCaps* caps() const { return caps_.get(); }

    // The NV12 picture of a YUY2 frame of the size; none when the frame is
    // shorter than its size or no buffer is to be had.
    GstBufferPtr convert(GstBuffer* yuy2) const;

    // A buffer for a picture of the size, mapped for writing; none when no
    // buffer is to be had.
    std::optional<Nv12Draft> draft() const;

private:
    Nv12Frames(GstVideoInfo info, GstCapsPtr caps, FramePool pool)
        : info_(info), caps_(std::move(caps)), pool_(std::move(pool)) {}

    GstVideoInfo info_;
    GstCapsPtr caps_;
    FramePool pool_;
};

}  // namespace quorvel::media
