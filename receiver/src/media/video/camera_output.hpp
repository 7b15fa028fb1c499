#pragma once
// CameraOutput: the camera pipeline of an output, which takes the output's
// YUY2 frames and sends them where its OutputKind says.
//
// It exists only for kinds other than Off and is PLAYING from the moment it is
// built until it is dropped; dropping it sets the pipeline to NULL first. For
// WindowsCamera its appsink "wincam" owns a frame-feed writer (behind a lock
// of its own), which goes with the pipeline. A V4l2 device path is set as the
// sink's property after parsing and never becomes part of a description.

#include <cstdint>
#include <optional>

#include <gst/gst.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/output_kind.hpp"

namespace quorvel::media {

class CameraOutput {
public:
    // None for Off. Errors: "building pipeline: {}", "not a pipeline",
    // "pipeline has no appsrc", "bad caps: {}", "starting the virtual camera".
    static Result<std::optional<CameraOutput>> create(const OutputKind& kind, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t fps);

    CameraOutput(CameraOutput&&) noexcept = default;
    CameraOutput& operator=(CameraOutput&& other) noexcept;
    ~CameraOutput();

    // Takes over `buffer` and pushes it into the appsrc; a refusal is ignored.
    void push(GstBuffer* buffer) const;
    GstBusPtr bus() const;
    GstElement* pipeline() const { return pipeline_.get(); }

private:
    CameraOutput(GstPipelinePtr pipeline, GstElementPtr appsrc)
        : pipeline_(std::move(pipeline)), appsrc_(std::move(appsrc)) {}
    void release();

    GstPipelinePtr pipeline_;
    GstElementPtr appsrc_;
};

// The parsed camera pipeline of `kind` (not Off), not yet started: its sink
// configured (the V4l2 device set) and, for WindowsCamera, its appsink
// handing frames to a new frame-feed writer.
Result<GstPipelinePtr> build_camera_pipeline(const OutputKind& kind, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace quorvel::media
