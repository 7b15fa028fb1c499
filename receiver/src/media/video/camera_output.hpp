#pragma once
// CameraOutput: the camera pipeline of an output, which takes the output's
// YUY2 frames and sends them where its OutputKind says.
//
// It exists only for kinds other than Off and is PLAYING from the moment it is
// built until it is dropped; dropping it sets the pipeline to NULL first. For
// WindowsCamera its appsink "wincam" owns a frame-feed writer (behind a lock
// of its own), which goes with the pipeline, and keeps the idle screen as it
// first converted it, for the frame keeper to write again until a decoded
// frame comes (the next idle screen is converted again), and it holds the
// feed's writer claim, so one program writes the feed at a time. When the camera's
// picture has the output's size, a WindowsCamera pipeline is fed NV12 that
// the frame path converts itself (see nv12_frames.hpp), which its scaler and
// converter pass through unchanged. A V4l2 device path is set as the sink's
// property after parsing and never becomes part of a description.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <gst/gst.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/nv12_frames.hpp"
#include "media/video/output_kind.hpp"
#include "media/wincam/feed_sample.hpp"
#include "media/wincam/feed_writer.hpp"
#include "media/wincam/writer_claim.hpp"

namespace quorvel::media {

// The frame-feed writer of a "wincam" appsink, which its callback uses under
// `lock`, and the idle screen as that callback first converted it, while
// no decoded frame came after it.
struct CameraFeed {
    std::mutex lock;
    FrameFeedWriter writer;
    std::optional<TightNv12> idle;
};

class CameraOutput {
public:
    // None for Off. Errors: "building pipeline: {}", "not a pipeline",
    // "pipeline has no appsrc", "bad caps: {}", "starting the virtual camera"
    // (caused by state_change_error), and for WindowsCamera the claim's
    // (InUse while another program writes the feed, see writer_claim.hpp).
    static Result<std::optional<CameraOutput>> create(const OutputKind& kind, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t fps);

    CameraOutput(CameraOutput&&) noexcept = default;
    CameraOutput& operator=(CameraOutput&& other) noexcept;
    ~CameraOutput();

    // Takes over the YUY2 `buffer` and pushes it (or its NV12 picture) into
    // the appsrc; a refusal is ignored.
    void push(GstBuffer* buffer) const;
    // The same with the frame's NV12 picture already made (see draft): it
    // goes in instead when the pipeline takes NV12, and is dropped otherwise.
    void push(GstBuffer* buffer, GstBufferPtr nv12) const;
    // For a pipeline fed NV12: a buffer for the frame path to make the
    // frame's picture in, in a pass it makes over the frame anyway; none for
    // a pipeline fed YUY2.
    std::optional<Nv12Draft> draft() const;
    // Whether the pipeline is fed NV12 made in the frame path.
    bool takes_nv12() const { return nv12_ != nullptr; }
    // Whether the camera keeps the idle screen as it converted it, and
    // writing that again into the frame feed, with no conversion.
    bool can_replay_idle() const;
    void replay_idle() const;
    GstBusPtr bus() const;
    GstElement* pipeline() const { return pipeline_.get(); }

private:
    CameraOutput(GstPipelinePtr pipeline, GstElementPtr appsrc, std::shared_ptr<CameraFeed> feed,
                 std::unique_ptr<Nv12Frames> nv12, std::optional<FeedWriterClaim> claim)
        : pipeline_(std::move(pipeline)),
          appsrc_(std::move(appsrc)),
          feed_(std::move(feed)),
          nv12_(std::move(nv12)),
          claim_(std::move(claim)) {}
    void release();

    GstPipelinePtr pipeline_;
    GstElementPtr appsrc_;
    std::shared_ptr<CameraFeed> feed_;  // none without a "wincam" appsink
    std::unique_ptr<Nv12Frames> nv12_;  // none when fed YUY2
    std::optional<FeedWriterClaim> claim_;  // for WindowsCamera: this program writes the feed
};

// The parsed camera pipeline of `kind` (not Off), not yet started: its sink
// configured (the V4l2 device set) and, for WindowsCamera, its appsink
// handing frames to a new frame-feed writer (given in `feed` when asked for).
Result<GstPipelinePtr> build_camera_pipeline(const OutputKind& kind, std::uint32_t width, std::uint32_t height,
                                             std::shared_ptr<CameraFeed>* feed = nullptr);

}  // namespace quorvel::media
